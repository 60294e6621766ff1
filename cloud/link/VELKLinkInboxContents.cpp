// Parsers of the inbox message contents, members of VELKLinkCommonInterface.
#include "VELKLinkCommonInterface.h"
#include "VELKLinkReader.h"

namespace {

constexpr int CidSize = VELKLinkReader::CidSize;

// The fields of a content, each with the text that names it when the bytes
// cannot hold it: the first missing field stops the parse.
class ContentReader
{
public:
    // error and ok belong to the caller and serve for faults found later, so both must outlive
    // this reader.
    ContentReader(const QByteArray &content, QString &error, bool *ok) : r(content, error, ok) {}

    bool failed() const { return r.failed(); }

    // On a fault the field keeps the value it came with, and so do the fields of the calls after
    // it, since need() refuses once a fault is set.
    void cid(QByteArray &field, const char *missing)
    {
        if (need(CidSize, missing)) {
            field = r.cid();
        }
    }

    // A CID and the length byte of the text after it, checked at once.
    void cidBeforeText(QByteArray &field, const char *missing)
    {
        // Only the CID is consumed; the length byte stays for the text() that follows. With
        // exactly 20 bytes left, cid() would fill the field and the fault would come in text();
        // here the field keeps its old value and the fault is reported at once.
        if (need(CidSize + 1, missing)) {
            field = r.cid();
        }
    }

    // Length byte n, then n bytes of UTF-8.
    void text(QString &field, const char *lengthMissing, const char *bytesMissing)
    {
        if (!need(1, lengthMissing)) {
            return;
        }
        // One byte, so n is 0 to 255, and it counts bytes, not characters. With n = 5 and 3 bytes
        // left, bytesMissing is reported and the field stays as it was; n = 0 passes even at the
        // end of the content.
        const int n = r.u8();
        if (need(n, bytesMissing)) {
            field = r.utf8(n);
        }
    }

    void byte(quint8 &field, const char *missing)
    {
        if (need(1, missing)) {
            field = r.u8();
        }
    }

private:
    // The text is made only when the field is missing.
    bool need(int n, const char *missing)
    {
        // ok() comes first so that a second missing field does not replace the text of the first.
        // The parsers can therefore call their steps in a row, with no checks in between.
        if (r.ok() && r.remaining() < n) {
            r.fail(QString::fromUtf8(missing));
        }
        return r.ok();
    }

    // Holds the read position, so the order of calls on a ContentReader is the order of the fields
    // in the content.
    VELKLinkReader r;
};

// team CID | team name; the first two types word the CID text differently.
template<typename Record> void readTeam(ContentReader &r, Record &c, bool invitationWording)
{
    // Takes at least 21 bytes: 20 for the CID and the length byte of the name, which may be 0.
    r.cid(c.teamCID, invitationWording ? "can not extract cid of team." : "can not extract the cid of team.");
    r.text(c.teamName, "can not extract the length of team name.", "can not extract the name of team.");
}

// operator CID with the length of its nickname | nickname, as the later
// types carry them.
template<typename Record> void readOperatorChecked(ContentReader &r, Record &c)
{
    // This check already covers the length byte, so the text() after it can only fail on the bytes
    // of the nickname.
    r.cidBeforeText(c.operatorCID, "can not extract the length of operator nickname.");
    r.text(c.operatorNickname, "can not extract the length of operator nickname.",
           "can not extract the nickname of operator.");
}

// Shared by 0x0108 and 0x0109, whose contents have the same layout and differ only in the record
// type. The shortest content is 63 bytes: three CIDs of 20 and three length bytes of 0.
template<typename Record> Record terminalBinding(const QByteArray &content, QString &error, bool *ok)
{
    Record c;
    ContentReader r(content, error, ok);
    readTeam(r, c, false);
    readOperatorChecked(r, c);
    r.cid(c.terminalCID, "can not extract the CID of terminal.");
    r.text(c.terminalRemark, "can not extract the bytes of terminal remark.",
           "can not extract the terminal remark.");
    return c;
}

} // namespace

using DS = VELKLinkDataStruct;

// Order: team, operator, invitee info, result. Like the other parsers it returns the record even
// on a fault: fields before the fault are filled and the rest keep their initial values, so the
// caller must look at ok or error before using it.
DS::MessageContent0x0101 VELKLinkCommonInterface::extractMessageContent0x0101(QByteArray content,
                                                                              QString &error, bool *ok)
{
    DS::MessageContent0x0101 c;
    ContentReader r(content, error, ok);
    readTeam(r, c, true);
    r.cid(c.operatorCID, "can not extract the operator cid of team.");
    r.text(c.operatorNickname, "can not extract the length of inviter nickname.",
           "can not extract the nickname of invitor.");
    r.text(c.inviteeInfo, "can not extract the length of invitee info.",
           "can not extract the info of invitee.");
    // Kept as the raw byte; a value outside the known results is not refused here.
    r.byte(c.result, "can not extract result.");
    return c;
}

// The length depends on the result. With empty texts the content takes 24 bytes, and 44 when the
// result is TeamInvitationReplyOperationAgress, because the CID of the invitee then follows. No
// operator is carried; the invitee's nickname comes straight after the team.
DS::MessageContent0x0102 VELKLinkCommonInterface::extractMessageContent0x0102(QByteArray content,
                                                                              QString &error, bool *ok)
{
    DS::MessageContent0x0102 c;
    ContentReader r(content, error, ok);
    readTeam(r, c, true);
    r.text(c.inviteeNickname, "can not extract the length of invitee nickname.",
           "can not extract the nickname of invitee.");
    r.text(c.inviteeInfo, "can not extract the length of invitee info.",
           "can not extract the info of invitee.");
    r.byte(c.result, "can not extract the result of invitation reply.");
    // Only an accepted answer names the new member.
    if (!r.failed() && c.result == DS::TeamInvitationReplyOperationAgress) {
        // failed() is asked first so that the choice does not rest on a result that was never
        // read. A missing CID is a fault in this branch only.
        r.cid(c.inviteeCID, "can not extract the info of invitee cid.");
    }
    return c;
}

// Two pairs of CID and name, the team and then the member, so at least 42 bytes.
DS::MessageContent0x0103 VELKLinkCommonInterface::extractMessageContent0x0103(QByteArray content,
                                                                              QString &error, bool *ok)
{
    DS::MessageContent0x0103 c;
    ContentReader r(content, error, ok);
    readTeam(r, c, false);
    r.cid(c.memberCID, "can not extract the cid of member.");
    r.text(c.memberNickname, "can not extract the length of member nickname.",
           "can not extract the nickname of member.");
    return c;
}

// Same layout as 0x010b, but each CID is checked on its own: a content that ends right after a CID
// still fills that CID before the missing length byte is reported.
DS::MessageContent0x0104 VELKLinkCommonInterface::extractMessageContent0x0104(QByteArray content,
                                                                              QString &error, bool *ok)
{
    DS::MessageContent0x0104 c;
    ContentReader r(content, error, ok);
    readTeam(r, c, false);
    r.cid(c.operatorCID, "can not extract the operator cid of team.");
    r.text(c.operatorNickname, "can not extract the length of operator nickname.",
           "can not extract the nickname of operator.");
    r.cid(c.memberCID, "can not extract the member cid of team.");
    r.text(c.memberNickname, "can not extract the length of member nickname.",
           "can not extract the nickname of member.");
    return c;
}

// With empty texts this takes 106 bytes: five CIDs, five length bytes and the role, which stands
// between the terminal and the two members.
DS::MessageContent0x0105 VELKLinkCommonInterface::extractMessageContent0x0105(QByteArray content,
                                                                              QString &error, bool *ok)
{
    DS::MessageContent0x0105 c;
    ContentReader r(content, error, ok);
    readTeam(r, c, false);
    r.cid(c.operatorCID, "can not extract the operator cid of team.");
    r.text(c.operatorNickname, "can not extract the length of operator nickname.",
           "can not extract the nickname of operator.");
    r.cid(c.terminalCID, "can not extract the CID of terminal.");
    r.text(c.terminalRemark, "can not extract the bytes of terminal remark.",
           "can not extract the terminal remark.");
    r.byte(c.role, "can not extract access terminal role.");
    // The former holder of the role comes before the new one. Both blocks have the same shape, so
    // swapping them would parse without a fault and exchange the two members.
    r.cid(c.oldMemberCID, "can not extract the old access trml role member cid of team.");
    r.text(c.oldMemberNickname, "can not extract the length of old access trml role member cid.",
           "can not extract the nickname of old access trml role member.");
    r.cid(c.newMemberCID, "can not extract the new access trml role member cid of team.");
    r.text(c.newMemberNickname, "can not extract the length of new access trml role member cid.",
           "can not extract the nickname of new access trml role member.");
    return c;
}

// The operator has the same bytes as in readOperatorChecked(), but CID, length and name are
// checked apart, so each has its own error text.
DS::MessageContent0x0106 VELKLinkCommonInterface::extractMessageContent0x0106(QByteArray content,
                                                                              QString &error, bool *ok)
{
    DS::MessageContent0x0106 c;
    ContentReader r(content, error, ok);
    readTeam(r, c, false);
    r.cid(c.operatorCID, "can not extract the cid of operator.");
    r.text(c.operatorNickname, "can not extract the length of operator name.",
           "can not extract the name of operator.");
    return c;
}

// readTeam() does not fit here: it would put the new name into teamName.
DS::MessageContent0x0107 VELKLinkCommonInterface::extractMessageContent0x0107(QByteArray content,
                                                                              QString &error, bool *ok)
{
    DS::MessageContent0x0107 c;
    ContentReader r(content, error, ok);
    // The name in the usual place is the new one; the former name comes last.
    r.cid(c.teamCID, "can not extract the cid of team.");
    r.text(c.newTeamName, "can not extract the length of team name.", "can not extract the name of team.");
    readOperatorChecked(r, c);
    // Reports the same texts as the new name does, so the error alone does not tell which of the
    // two was cut.
    r.text(c.teamName, "can not extract the length of team name.", "can not extract the name of team.");
    return c;
}

DS::MessageContent0x0108 VELKLinkCommonInterface::extractMessageContent0x0108(QByteArray content,
                                                                              QString &error, bool *ok)
{
    return terminalBinding<DS::MessageContent0x0108>(content, error, ok);
}

DS::MessageContent0x0109 VELKLinkCommonInterface::extractMessageContent0x0109(QByteArray content,
                                                                              QString &error, bool *ok)
{
    return terminalBinding<DS::MessageContent0x0109>(content, error, ok);
}

// Two remarks follow the terminal CID, new before old, and only their order tells them apart. The
// shortest content is 64 bytes: three CIDs and four length bytes.
DS::MessageContent0x010a VELKLinkCommonInterface::extractMessageContent0x010a(QByteArray content,
                                                                              QString &error, bool *ok)
{
    DS::MessageContent0x010a c;
    ContentReader r(content, error, ok);
    readTeam(r, c, false);
    readOperatorChecked(r, c);
    r.cid(c.terminalCID, "can not extract the CID of terminal.");
    r.text(c.newTerminalRemark, "can not extract the length of new trml remark.",
           "can not extract the remark of bew trml.");
    r.text(c.oldTerminalRemark, "can not extract the length of old trml remark.",
           "can not extract the remark of old trml.");
    return c;
}

DS::MessageContent0x010b VELKLinkCommonInterface::extractMessageContent0x010b(QByteArray content,
                                                                              QString &error, bool *ok)
{
    DS::MessageContent0x010b c;
    ContentReader r(content, error, ok);
    readTeam(r, c, false);
    readOperatorChecked(r, c);
    // Read as the operator is, CID and length byte in one check, so a content that ends right
    // after this CID leaves memberCID at its initial value.
    r.cidBeforeText(c.memberCID, "can not extract the length of member nickname.");
    r.text(c.memberNickname, "can not extract the length of member nickname.",
           "can not extract the nickname of member.");
    return c;
}
