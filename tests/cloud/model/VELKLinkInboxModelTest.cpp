// The inbox model: notice texts in both languages, the team changes that
// pushed notices apply, the inbox manager's handling of each reply and push,
// the user's filter, and sign-out. Frames go in through the facade; the
// frames the model sends are read off the facade.
#include "cloud_frames.h"
#include "VELKCloud.h"
#include "VELKLinkInboxMessages.h"
#include "VELKLinkMessage.h"
#include "VELKLinkMessageFilter.h"
#include "VELKLinkMessageManager.h"
#include "VELKLinkTeam.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"

#include "qt_printers.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

namespace {

using cloudtest::frame;

using DS = VELKLinkDataStruct;
using VELKLinkBytes::appendU16;
using VELKLinkBytes::appendU64;

// Keeps just the low byte, so result codes above 127 fit: 130 becomes the byte 0x82 whether char
// is signed or not.
QByteArray u8(int v)
{
    return QByteArray(1, char(v));
}
// Uses the same append helper that VELKLinkBytes declares, so the test has no byte order of its
// own. Sizes go through here as int and are cut to 16 bits.
QByteArray u16(int v)
{
    QByteArray out;
    appendU16(out, quint16(v));
    return out;
}
QByteArray u64(quint64 v)
{
    QByteArray out;
    appendU64(out, v);
    return out;
}
// A string on the wire is one length byte and then its UTF-8 bytes. The length counts bytes, not
// characters: "巡检队" is 3 characters but gets the length 9. Beyond 255 bytes the length byte would
// wrap.
QByteArray text(const QString &s)
{
    const QByteArray b = s.toUtf8();
    return u8(b.size()) + b;
}

// The leading timestamp of the reply frames. The tests assert nothing on its value, so one
// constant serves for all of them.
const QByteArray Ts = u64(1700000000000);
// Each CID here is exactly 20 characters. Frame bodies carry CIDs raw, with no length byte, so one
// of another length would shift every field behind it.
const QByteArray Me("U-INBOX-ME-000000001");
const QByteArray Bob("U-INBOX-BOB-00000002");
const QByteArray Carol("U-INBOX-CAROL-000003");
const QByteArray TeamA("T-INBOX-TEAM-0000001");
const QByteArray TeamB("T-INBOX-TEAM-0000002");
const QByteArray TrmlX("D-INBOX-TRML-0000001");

// One list entry is 8 + 8 + 2 + 1 + 1 = 20 bytes, the last being the read flag. A page holds its
// entries back to back, with nothing between them.
QByteArray entry(quint64 ts, quint64 id, quint16 type, bool read = false)
{
    return u64(ts) + u64(id) + u16(type) + u8(3) + u8(read ? 1 : 0);
}

// The entry count and the byte length of the list are separate fields. The count is passed by hand
// and the length is measured, so a test can make the two disagree, as with a count of 5 over a
// single 20-byte entry.
QByteArray page(quint64 cursor, int count, const QByteArray &list, quint16 type = 0)
{
    return frame(0x80E3, Ts + u16(type) + u64(cursor) + u8(count) + u16(list.size()) + list);
}

// Starts like a list entry but has no read flag. The content follows at once behind a 16-bit byte
// length, so a pushed notice needs no separate content request.
QByteArray push(quint64 ts, quint64 id, quint16 type, const QByteArray &content)
{
    return frame(0x80E6, u64(ts) + u64(id) + u16(type) + u8(3) + u16(content.size()) + content);
}

// The default result 130 is one for which the content gets applied. The paging test passes 1 to
// show that a failed reply leaves the message as it was, even though the frame still carries a
// whole content.
QByteArray contentReply(quint64 id, quint16 type, const QByteArray &content, int result = 130)
{
    return frame(0x80E5, Ts + u64(id) + u16(type) + u8(result) + u64(0) + u8(0) + u8(0) +
                             u16(content.size()) + content);
}

// The cloud facade and the user and inbox reached through it are shared by the whole process, so
// what one test leaves in them is seen by the next. SetUp brings them to a known state and
// TearDown restores the language.
class InboxModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cloud = VELKCloud::instance();
        user = cloud->velkLinkUserInstance();
        inbox = user->velkLinkMessageManagerInstance();
        // Going offline empties the message lists and sets the counters and the cursor to 0, as
        // PushesAndSignOut checks. Without it, messages of an earlier test would still be there
        // under the same ids and would spoil the counts.
        user->setUserStatus(VELKLinkUser::UserStatusOffLine);
        // No event loop runs between tests, so objects given to deleteLater would linger. This
        // delivers the pending deletions for every receiver now, before the test creates its own
        // objects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Notices compare their CIDs with this one to choose between "you" and a name, and the
        // filter uses it to tell the user's own teams from others.
        user->setUserCID(QString::fromLatin1(Me));
        // Made last, so frames that the reset above may send are not recorded and a test starts
        // with an empty list.
        sent = std::make_unique<QSignalSpy>(cloud, &VELKCloud::sendTcpMessage);
    }

    // The language belongs to the shared facade, and most expected texts are Chinese. TearDown
    // also runs after a failed assertion, so a test that stops while English is set does not pass
    // that on to the next.
    void TearDown() override { cloud->setLanguage(QLocale(QStringLiteral("zh_CN"))); }

    // Emits the facade's own signal in place of a real connection. The checks that follow each
    // call expect the frame to be fully handled when emit returns, so the handling has to run
    // directly in this thread.
    void receive(const QByteArray &f) { emit cloud->tcpMessageReceived(f); }

    // Reading the ids also empties the spy, so each call covers just the time since the last one.
    // A test that wants the bodies too must call sentBodies first; a bare call serves to drop what
    // was sent so far.
    QList<quint16> sentIds()
    {
        QList<quint16> ids;
        for (const QList<QVariant> &args : *sent) {
            ids.append(VELKLinkMessageBase(args.at(0).toByteArray()).messageId);
        }
        sent->clear();
        return ids;
    }

    // Bodies of the frames with this id sent since the last sentIds().
    QList<QByteArray> sentBodies(quint16 id)
    {
        // Unlike sentIds, this leaves the spy as it is, so several ids can be looked up in the
        // same batch of frames.
        QList<QByteArray> bodies;
        for (const QList<QVariant> &args : *sent) {
            const QByteArray plain = args.at(0).toByteArray();
            if (VELKLinkMessageBase(plain).messageId == id) {
                // A plain frame has 12 bytes before the body and 4 after it, 16 in all. The
                // 19-byte body of a list request thus comes out of a 35-byte frame.
                bodies.append(plain.mid(12, plain.size() - 16));
            }
        }
        return bodies;
    }

    // Sets the owner in a second step, because that is the moment when waiting notices are offered
    // again. PendingNoticeShowsOnceItsTeamIsKnown does the two steps by hand to look at the state
    // in between.
    VELKLinkTeam *team(const QByteArray &cid, const QByteArray &owner)
    {
        VELKLinkTeam *t = user->addVelkLinkTeam(cid, QStringLiteral("Alpha"));
        t->setOwnerCID(QString::fromLatin1(owner));
        return t;
    }

    // Goes through the user, so an id it already knows returns the existing message and not a new
    // one. Tests therefore give each fresh message its own id. The message starts unread and
    // without content.
    VELKLinkMessage *message(quint16 type, quint64 id = 1, quint64 ts = 1000)
    {
        return user->addVelkLinkMessage(ts, id, type, 3, false);
    }

    // These three pointers are borrowed from the facade and must not be deleted here. Only the spy
    // belongs to the fixture, and its connection ends with it.
    VELKCloud *cloud = nullptr;
    VELKLinkUser *user = nullptr;
    VELKLinkMessageManager *inbox = nullptr;
    std::unique_ptr<QSignalSpy> sent;
};

// An invitation from Bob in which only the result varies: 0 is open, 1 joined, 2 refused and 3
// withdrawn. Any other value falls to the unknown text, for which the test uses 4.
DS::MessageContent0x0101 invitation(quint8 result)
{
    DS::MessageContent0x0101 c;
    c.teamCID = TeamA;
    c.teamName = QStringLiteral("巡检队");
    c.operatorCID = Bob;
    c.operatorNickname = QStringLiteral("Bob");
    c.result = result;
    return c;
}

// One row of the text table. Empty accepted and rejected labels are an expectation too: the
// message must then have no buttons, even if it had labels before.
struct TextCase
{
    const char *name;
    std::function<void(VELKLinkMessage *)> set;
    quint16 type;
    QString title, sentence, accepted, rejected;
    // There are no English labels here because only the open invitation has any; the loop checks
    // those two words directly.
    QString englishTitle, englishSentence;
};

// Each content is set once under Chinese and then rebuilt under English from what the message
// kept. That covers the wording as well as the storing of every field that a sentence needs.
TEST_F(InboxModel, DisplayTextsInBothLanguages)
{
    DS::MessageContent0x0103 leftMe;
    leftMe.teamName = QStringLiteral("A");
    // The member's CID equals the user's, which selects the "You have left" sentence. The copy for
    // Bob differs in CID and nickname and gets the sentence with a name.
    leftMe.memberCID = Me;
    DS::MessageContent0x0103 leftBob = leftMe;
    leftBob.memberCID = Bob;
    leftBob.memberNickname = QStringLiteral("Bob");
    DS::MessageContent0x0104 removedMe;
    removedMe.teamName = QStringLiteral("A");
    removedMe.operatorNickname = QStringLiteral("Carol");
    // Here the operator is named in both variants, and only the removed member decides whether the
    // text speaks to the user.
    removedMe.memberCID = Me;
    DS::MessageContent0x0104 removedBob = removedMe;
    removedBob.memberCID = Bob;
    removedBob.memberNickname = QStringLiteral("Bob");
    DS::MessageContent0x0105 role;
    role.teamName = QStringLiteral("A");
    role.terminalRemark = QStringLiteral("X1");
    // Role 3 is worded as manager (管理者) and role 2 as pilot (飞手). The unnamed-device variant below
    // uses 2, so both words are covered.
    role.role = 3;
    role.oldMemberNickname = QStringLiteral("Bob");
    role.newMemberNickname = QStringLiteral("Carol");
    DS::MessageContent0x0107 renamed;
    renamed.teamName = QStringLiteral("Old");
    renamed.newTeamName = QStringLiteral("New");
    DS::MessageContent0x0108 bound;
    bound.teamName = QStringLiteral("A");
    bound.terminalRemark = QStringLiteral("X1");
    bound.operatorNickname = QStringLiteral("Bob");
    DS::MessageContent0x0109 unbound;
    unbound.teamName = QStringLiteral("A");
    unbound.terminalRemark = QStringLiteral("X1");
    unbound.operatorNickname = QStringLiteral("Bob");
    DS::MessageContent0x010a remark;
    remark.teamName = QStringLiteral("A");
    remark.oldTerminalRemark = QStringLiteral("X1");
    remark.newTerminalRemark = QStringLiteral("X2");
    // A device nobody named is named by its CID, as its card names it; a
    // remark of blanks is no name either.
    DS::MessageContent0x0105 roleUnnamed = role;
    roleUnnamed.terminalCID = TrmlX;
    roleUnnamed.terminalRemark.clear();
    roleUnnamed.role = 2;
    DS::MessageContent0x0108 boundUnnamed = bound;
    boundUnnamed.terminalCID = TrmlX;
    // Two blanks are not an empty string, so the name must be judged after trimming; otherwise the
    // sentence would show the device as [  ].
    boundUnnamed.terminalRemark = QStringLiteral("  ");
    DS::MessageContent0x0109 unboundUnnamed = unbound;
    unboundUnnamed.terminalCID = TrmlX;
    unboundUnnamed.terminalRemark.clear();
    DS::MessageContent0x010a firstNamed = remark;
    firstNamed.terminalCID = TrmlX;
    // Only the old remark falls back to the CID. The new one stays "X2", giving
    // "[D-INBOX-TRML-0000001] ... has been renamed [X2]".
    firstNamed.oldTerminalRemark.clear();
    DS::MessageContent0x010b joinedMe;
    joinedMe.teamName = QStringLiteral("A");
    joinedMe.memberCID = Me;
    DS::MessageContent0x010b joinedBob = joinedMe;
    joinedBob.memberCID = Bob;
    joinedBob.memberNickname = QStringLiteral("Bob");
    DS::MessageContent0x0102 replied;
    replied.teamName = QStringLiteral("A");
    replied.inviteeNickname = QStringLiteral("Bob");
    // In a reply notice 129 means accepted and 1 refused. This differs from the invitation itself,
    // where 1 stands for joined, so the two result fields must not be read by the same rule.
    replied.result = 129;
    DS::MessageContent0x0102 declined = replied;
    declined.result = 1;
    DS::MessageContent0x0106 disbanded;
    disbanded.teamName = QStringLiteral("A");

    // The lambdas that use local contents copy them with [=]. They all pass false as the second
    // argument, which marks the content as not pushed, so only texts are built and no team is
    // touched.
    const std::vector<TextCase> cases = {
        {"invitation open", [](VELKLinkMessage *m) { m->setMessageContent0x0101(invitation(0), false); },
         0x0101, QStringLiteral("团队邀请通知"),
         QStringLiteral("你收到来自\"Bob\"的邀请，请加入\"巡检队\"团队！"), QStringLiteral("确认加入"),
         QStringLiteral("拒绝加入"), QStringLiteral("Team invitation notice"),
         QStringLiteral("[Bob] Invited you to join the team [巡检队]")},
        {"invitation joined",
         [](VELKLinkMessage *m) { m->setMessageContent0x0101(invitation(1), false); },
         0x0101,
         QStringLiteral("成功加入团队通知"),
         QStringLiteral("恭喜你，已成功加入\"巡检队\"团队"),
         {},
         {},
         QStringLiteral("Successfully joined the team"),
         QStringLiteral("You have successfully joined the team [巡检队]")},
        {"invitation refused",
         [](VELKLinkMessage *m) { m->setMessageContent0x0101(invitation(2), false); },
         0x0101,
         QStringLiteral("拒绝团队邀请通知"),
         QStringLiteral("已拒绝加入\"巡检队\"团队"),
         {},
         {},
         QStringLiteral("Team invitation refused"),
         QStringLiteral("Has refused to join the team [巡检队]")},
        {"invitation withdrawn",
         [](VELKLinkMessage *m) { m->setMessageContent0x0101(invitation(3), false); },
         0x0101,
         QStringLiteral("加入团队失败通知"),
         QStringLiteral("已经取消邀请您加入\"巡检队\"团队"),
         {},
         {},
         QStringLiteral("Failure to join the team"),
         QStringLiteral("The invitation has been cancelled (team: [巡检队])")},
        {"invitation result 4",
         [](VELKLinkMessage *m) { m->setMessageContent0x0101(invitation(4), false); },
         0x0101,
         QStringLiteral("加入团队失败通知"),
         QStringLiteral("未知内容"),
         {},
         {},
         QStringLiteral("Failure to join the team"),
         QStringLiteral("Unknown content")},
        {"reply accepted (129)",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0102(replied, false); },
         0x0102,
         QStringLiteral("成员加入通知"),
         QStringLiteral("\"Bob\"已接受邀请加入\"A\"团队！"),
         {},
         {},
         QStringLiteral("Member Join"),
         QStringLiteral("User [Bob] has accepted the invitation to join the team [A]!")},
        {"reply refused (1)",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0102(declined, false); },
         0x0102,
         QStringLiteral("邀请被拒绝通知"),
         QStringLiteral("\"Bob\"已拒绝邀请加入\"A\"团队！"),
         {},
         {},
         QStringLiteral("Invitation declined"),
         QStringLiteral("User [Bob] has declined an invitation to join the team [A]!")},
        {"I left",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0103(leftMe, false); },
         0x0103,
         QStringLiteral("团队成员离开团队通知"),
         QStringLiteral("你已经离开\"A\"团队"),
         {},
         {},
         QStringLiteral("Team members leave the team"),
         QStringLiteral("You have left the team [A]")},
        {"Bob left",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0103(leftBob, false); },
         0x0103,
         QStringLiteral("团队成员离开团队通知"),
         QStringLiteral("\"Bob\"已经离开\"A\"团队"),
         {},
         {},
         QStringLiteral("Team members leave the team"),
         QStringLiteral("Member [Bob] has left the team [A]")},
        {"I was removed",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0104(removedMe, false); },
         0x0104,
         QStringLiteral("团队成员被移除通知"),
         QStringLiteral("你已被\"Carol\"移出团队\"A\""),
         {},
         {},
         QStringLiteral("Team members were removed"),
         QStringLiteral("You have been removed from team [A] by user [Carol]")},
        {"Bob was removed",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0104(removedBob, false); },
         0x0104,
         QStringLiteral("团队成员被移除通知"),
         QStringLiteral("\"Bob\"已被Carol移出团队\"A\""),
         {},
         {},
         QStringLiteral("Team members were removed"),
         QStringLiteral("Member [Bob] has been removed from team [A] by user [Carol]")},
        {"role",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0105(role, false); },
         0x0105,
         QStringLiteral("修改访问终端角色通知"),
         QStringLiteral("团队\"A\"终端：\"X1\"，管理者由\"Bob\"修改为\"Carol\""),
         {},
         {},
         QStringLiteral("Modify access terminal role"),
         QStringLiteral("The device [X1] of team [A], [Manager] was changed from [Bob] to [Carol]")},
        {"disbanded",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0106(disbanded, false); },
         0x0106,
         QStringLiteral("团队解散通知"),
         QStringLiteral("团队\"A\"已被解散"),
         {},
         {},
         QStringLiteral("Team dissolution"),
         QStringLiteral("Team [A] has been disbanded")},
        {"renamed",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0107(renamed, false); },
         0x0107,
         QStringLiteral("团队名称修改通知"),
         QStringLiteral("团队\"Old\"已更名为\"New\""),
         {},
         {},
         QStringLiteral("Team name modification"),
         QStringLiteral("Team [Old] has been renamed to [New]")},
        {"bound",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0108(bound, false); },
         0x0108,
         QStringLiteral("团队绑定终端消息通知"),
         QStringLiteral("终端\"X1\"绑定到团队\"A\"，操作者：\"Bob\""),
         {},
         {},
         QStringLiteral("Team binding device"),
         QStringLiteral("The device [X1] has been bound to the team [A] by the user [Bob]")},
        {"unbound",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0109(unbound, false); },
         0x0109,
         QStringLiteral("团队解绑终端消息通知"),
         QStringLiteral("终端\"X1\"从团队\"A\"解绑，操作者：\"Bob\""),
         {},
         {},
         QStringLiteral("Team unbind device"),
         QStringLiteral("The device [X1] has been unbound by the user [Bob] from the team [A]")},
        {"remark",
         [=](VELKLinkMessage *m) { m->setMessageContent0x010a(remark, false); },
         0x010a,
         QStringLiteral("团队终端备注修改消息通知"),
         QStringLiteral("团队\"A\"的终端\"X1\"更名为\"X2\""),
         {},
         {},
         QStringLiteral("Team's device remark modification"),
         QStringLiteral("The device [X1] of team [A], has been renamed [X2]")},
        {"role of a device without remark",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0105(roleUnnamed, false); },
         0x0105,
         QStringLiteral("修改访问终端角色通知"),
         QStringLiteral("团队\"A\"终端：\"D-INBOX-TRML-0000001\"，飞手由\"Bob\"修改为\"Carol\""),
         {},
         {},
         QStringLiteral("Modify access terminal role"),
         QStringLiteral(
             "The device [D-INBOX-TRML-0000001] of team [A], [Pilot] was changed from [Bob] to [Carol]")},
        {"bound without remark",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0108(boundUnnamed, false); },
         0x0108,
         QStringLiteral("团队绑定终端消息通知"),
         QStringLiteral("终端\"D-INBOX-TRML-0000001\"绑定到团队\"A\"，操作者：\"Bob\""),
         {},
         {},
         QStringLiteral("Team binding device"),
         QStringLiteral(
             "The device [D-INBOX-TRML-0000001] has been bound to the team [A] by the user [Bob]")},
        {"unbound without remark",
         [=](VELKLinkMessage *m) { m->setMessageContent0x0109(unboundUnnamed, false); },
         0x0109,
         QStringLiteral("团队解绑终端消息通知"),
         QStringLiteral("终端\"D-INBOX-TRML-0000001\"从团队\"A\"解绑，操作者：\"Bob\""),
         {},
         {},
         QStringLiteral("Team unbind device"),
         QStringLiteral(
             "The device [D-INBOX-TRML-0000001] has been unbound by the user [Bob] from the team [A]")},
        {"first remark",
         [=](VELKLinkMessage *m) { m->setMessageContent0x010a(firstNamed, false); },
         0x010a,
         QStringLiteral("团队终端备注修改消息通知"),
         QStringLiteral("团队\"A\"的终端\"D-INBOX-TRML-0000001\"更名为\"X2\""),
         {},
         {},
         QStringLiteral("Team's device remark modification"),
         QStringLiteral("The device [D-INBOX-TRML-0000001] of team [A], has been renamed [X2]")},
        {"I joined",
         [=](VELKLinkMessage *m) { m->setMessageContent0x010b(joinedMe, false); },
         0x010b,
         QStringLiteral("团队新成员加入消息通知"),
         QStringLiteral("你已加入团队\"A\""),
         {},
         {},
         QStringLiteral("New team members join"),
         QStringLiteral("You have joined the team [A]")},
        {"Bob joined",
         [=](VELKLinkMessage *m) { m->setMessageContent0x010b(joinedBob, false); },
         0x010b,
         QStringLiteral("团队新成员加入消息通知"),
         QStringLiteral("新成员\"Bob\"加入团队\"A\""),
         {},
         {},
         QStringLiteral("New team members join"),
         QStringLiteral("User [Bob] has joined the team [A]")},
    };
    // Counted up before each use, so every row gets a message of its own, from 101 on. With a
    // repeated id a row would be handed the object of an earlier row, with that row's type.
    quint64 id = 100;
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        VELKLinkMessage *m = message(c.type, ++id);
        // Old labels are planted first, so a row that expects none proves that setting the content
        // clears them, and the open invitation proves that it replaces them.
        m->setAcceptedLabel(QStringLiteral("stale"));
        m->setRejectedLabel(QStringLiteral("stale"));
        // Attached after the labels are planted, so it records just what the setter below emits:
        // exactly one change, although title, sentence and labels may all differ.
        QSignalSpy body(m, &VELKLinkMessage::messageBodyChanged);
        c.set(m);
        EXPECT_EQ(body.count(), 1);
        EXPECT_EQ(m->notificationType(), c.title);
        EXPECT_EQ(m->content(), c.sentence);
        EXPECT_EQ(m->acceptedLabel(), c.accepted);
        EXPECT_EQ(m->rejectedLabel(), c.rejected);
        cloud->setLanguage(QLocale(QStringLiteral("en_US")));
        // Rebuilds title, sentence and labels from the content kept in the message, in the
        // language now set. Nothing is passed in again, so a field that was not stored would be
        // missing from the English text.
        m->resetMessageContent();
        EXPECT_EQ(m->notificationType(), c.englishTitle);
        EXPECT_EQ(m->content(), c.englishSentence);
        if (!c.accepted.isEmpty()) {
            EXPECT_EQ(m->acceptedLabel(), QStringLiteral("Join"));
            EXPECT_EQ(m->rejectedLabel(), QStringLiteral("Refuse"));
        }
        // The next row checks Chinese texts right after its setter, so the language has to be back
        // before then.
        cloud->setLanguage(QLocale(QStringLiteral("zh_CN")));
    }
}

// Every new account starts without a nickname: a person without one is
// named by the account the notice carries (the invitee's), by the user's own
// account for the user, else by the CID - never as the empty name "". A
// role nobody held before (its CID all zero) names nobody.
TEST_F(InboxModel, PeopleWithoutNicknameAreNamedByAccountOrCID)
{
    // Both accounts are set to show the order: the mobile number wins, and the e-mail address is
    // used only when there is no number, as the last check of this test shows.
    user->setMobileNumber(QStringLiteral("13800000009"));
    user->setEmailAddress(QStringLiteral("me@example.com"));
    DS::MessageContent0x0101 invited = invitation(0);
    invited.operatorNickname.clear();
    DS::MessageContent0x0102 accepted;
    accepted.teamName = QStringLiteral("A");
    // The account carried in the notice comes before the CID. The variant after it holds a single
    // blank, which counts as no account, so that one is named U-INBOX-BOB-00000002.
    accepted.inviteeInfo = QStringLiteral("bob@example.com");
    accepted.inviteeCID = Bob;
    accepted.result = 129;
    DS::MessageContent0x0102 acceptedNoInfo = accepted;
    acceptedNoInfo.inviteeInfo = QStringLiteral(" ");
    DS::MessageContent0x0103 left;
    left.teamName = QStringLiteral("A");
    left.memberCID = Bob;
    DS::MessageContent0x0104 removed;
    removed.teamName = QStringLiteral("A");
    removed.operatorCID = Carol;
    removed.memberCID = Bob;
    DS::MessageContent0x0104 removedMe = removed;
    removedMe.memberCID = Me;
    DS::MessageContent0x0105 pilotFromMe;
    pilotFromMe.teamName = QStringLiteral("A");
    pilotFromMe.terminalRemark = QStringLiteral("X1");
    pilotFromMe.role = 2;
    // The user is named by account here, not as "you": the role sentence has one wording for
    // everybody and only fills in names.
    pilotFromMe.oldMemberCID = Me;
    pilotFromMe.newMemberCID = Carol;
    DS::MessageContent0x0105 firstManager = pilotFromMe;
    firstManager.role = 3;
    // These zero bytes are as long as a real CID, so testing the array for emptiness would not
    // recognise them and the sentence would not get its expected empty old name.
    firstManager.oldMemberCID = QByteArray(20, '\0');
    firstManager.newMemberCID = Me;
    DS::MessageContent0x0108 bound;
    bound.teamName = QStringLiteral("A");
    bound.terminalRemark = QStringLiteral("X1");
    bound.operatorCID = Carol;
    DS::MessageContent0x010b joined;
    joined.teamName = QStringLiteral("A");
    joined.memberCID = Bob;

    // Like TextCase but without titles and labels, which this test does not check. The type comes
    // before the setter here, so rows cannot be copied between the two tables unchanged.
    struct Case
    {
        const char *name;
        quint16 type;
        std::function<void(VELKLinkMessage *)> set;
        QString sentence, englishSentence;
    };
    // These lambdas capture by reference, so the contents above must live, and stay as they are,
    // until the loop has run.
    const std::vector<Case> cases = {
        {"the inviter", 0x0101, [&](VELKLinkMessage *m) { m->setMessageContent0x0101(invited, false); },
         QStringLiteral("你收到来自\"U-INBOX-BOB-00000002\"的邀请，请加入\"巡检队\"团队！"),
         QStringLiteral("[U-INBOX-BOB-00000002] Invited you to join the team [巡检队]")},
        {"the invitee, by account", 0x0102,
         [&](VELKLinkMessage *m) { m->setMessageContent0x0102(accepted, false); },
         QStringLiteral("\"bob@example.com\"已接受邀请加入\"A\"团队！"),
         QStringLiteral("User [bob@example.com] has accepted the invitation to join the team [A]!")},
        {"the invitee, by CID", 0x0102,
         [&](VELKLinkMessage *m) { m->setMessageContent0x0102(acceptedNoInfo, false); },
         QStringLiteral("\"U-INBOX-BOB-00000002\"已接受邀请加入\"A\"团队！"),
         QStringLiteral("User [U-INBOX-BOB-00000002] has accepted the invitation to join the team [A]!")},
        {"who left", 0x0103, [&](VELKLinkMessage *m) { m->setMessageContent0x0103(left, false); },
         QStringLiteral("\"U-INBOX-BOB-00000002\"已经离开\"A\"团队"),
         QStringLiteral("Member [U-INBOX-BOB-00000002] has left the team [A]")},
        {"who was removed, by whom", 0x0104,
         [&](VELKLinkMessage *m) { m->setMessageContent0x0104(removed, false); },
         QStringLiteral("\"U-INBOX-BOB-00000002\"已被U-INBOX-CAROL-000003移出团队\"A\""),
         QStringLiteral(
             "Member [U-INBOX-BOB-00000002] has been removed from team [A] by user [U-INBOX-CAROL-000003]")},
        {"who removed me", 0x0104, [&](VELKLinkMessage *m) { m->setMessageContent0x0104(removedMe, false); },
         QStringLiteral("你已被\"U-INBOX-CAROL-000003\"移出团队\"A\""),
         QStringLiteral("You have been removed from team [A] by user [U-INBOX-CAROL-000003]")},
        {"the pilot from me to another", 0x0105,
         [&](VELKLinkMessage *m) { m->setMessageContent0x0105(pilotFromMe, false); },
         QStringLiteral("团队\"A\"终端：\"X1\"，飞手由\"13800000009\"修改为\"U-INBOX-CAROL-000003\""),
         QStringLiteral("The device [X1] of team [A], [Pilot] was changed from [13800000009] to "
                        "[U-INBOX-CAROL-000003]")},
        {"the first manager, me", 0x0105,
         [&](VELKLinkMessage *m) { m->setMessageContent0x0105(firstManager, false); },
         QStringLiteral("团队\"A\"终端：\"X1\"，管理者由\"\"修改为\"13800000009\""),
         QStringLiteral("The device [X1] of team [A], [Manager] was changed from [] to [13800000009]")},
        {"who bound it", 0x0108, [&](VELKLinkMessage *m) { m->setMessageContent0x0108(bound, false); },
         QStringLiteral("终端\"X1\"绑定到团队\"A\"，操作者：\"U-INBOX-CAROL-000003\""),
         QStringLiteral("The device [X1] has been bound to the team [A] by the user [U-INBOX-CAROL-000003]")},
        {"who joined", 0x010b, [&](VELKLinkMessage *m) { m->setMessageContent0x010b(joined, false); },
         QStringLiteral("新成员\"U-INBOX-BOB-00000002\"加入团队\"A\""),
         QStringLiteral("User [U-INBOX-BOB-00000002] has joined the team [A]")},
    };
    // Again one fresh id for each row, and one more for the check after the loop.
    quint64 id = 300;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VELKLinkMessage *m = message(c.type, ++id);
        c.set(m);
        EXPECT_EQ(m->content(), c.sentence);
        cloud->setLanguage(QLocale(QStringLiteral("en_US")));
        m->resetMessageContent();
        EXPECT_EQ(m->content(), c.englishSentence);
        cloud->setLanguage(QLocale(QStringLiteral("zh_CN")));
    }
    // With no mobile number the user's account is the e-mail address.
    user->setMobileNumber(QString());
    VELKLinkMessage *m = message(0x0105, ++id);
    m->setMessageContent0x0105(pilotFromMe, false);
    EXPECT_EQ(
        m->content(),
        QStringLiteral("团队\"A\"终端：\"X1\"，飞手由\"me@example.com\"修改为\"U-INBOX-CAROL-000003\""));
    // The user object outlives the test. The number was already cleared above, so this removes the
    // remaining account and later tests see a user with neither.
    user->setEmailAddress(QString());
}

// Three special cases of filling a message: an invitation already answered, one whose content
// never came, and a role change with a role that has no wording.
TEST_F(InboxModel, InvitationLabelsFollowSubmittedAndRoleOneChangesOnlyTheTitle)
{
    VELKLinkMessage *answered = message(0x0101, 1);
    // Submitted has to be set before the content, because the setter looks at it when it decides
    // about the labels. A submitted invitation keeps the labels it has, but still takes over the
    // team's CID.
    answered->setSubmitted(true);
    answered->setAcceptedLabel(QStringLiteral("kept"));
    answered->setMessageContent0x0101(invitation(0), false);
    EXPECT_EQ(answered->acceptedLabel(), QStringLiteral("kept"));
    EXPECT_EQ(answered->teamCID(), QString::fromLatin1(TeamA));

    VELKLinkMessage *never = message(0x0101, 2);
    // The content kept by a new message has result 0, so it reads as an open invitation. With
    // neither names nor CIDs to use, both places in the sentence stay empty, and the labels appear
    // because nothing was submitted.
    never->resetMessageContent();
    EXPECT_EQ(never->content(), QStringLiteral("你收到来自\"\"的邀请，请加入\"\"团队！"));
    EXPECT_EQ(never->acceptedLabel(), QStringLiteral("确认加入"));

    VELKLinkMessage *role = message(0x0105, 3);
    role->setContent(QStringLiteral("before"));
    DS::MessageContent0x0105 c;
    // Role 1 is neither pilot (2) nor manager (3). The title is set all the same, while the
    // sentence keeps its old text and the body signal stays silent.
    c.role = 1;
    QSignalSpy body(role, &VELKLinkMessage::messageBodyChanged);
    role->setMessageContent0x0105(c, true);
    EXPECT_EQ(role->notificationType(), QStringLiteral("修改访问终端角色通知"));
    EXPECT_EQ(role->content(), QStringLiteral("before"));
    EXPECT_EQ(body.count(), 0);
}

// The second argument of the setters marks a content as pushed, and only then does it act on the
// team. The steps share one team and build on each other, so their order matters.
TEST_F(InboxModel, PushesChangeTheTeamModel)
{
    VELKLinkTeam *a = team(TeamA, Me);
    a->addMember(Bob, QStringLiteral("Bob"));
    a->addMember(Carol, QStringLiteral("Carol"));
    a->addTerminal(TrmlX, QStringLiteral("X1"));
    // Drops whatever building the team has sent, so the later checks see only frames caused by
    // pushes.
    sentIds();

    // Another member removed: only that member goes.
    DS::MessageContent0x0104 removed;
    removed.teamCID = TeamA;
    removed.memberCID = Bob;
    message(0x0104, 1)->setMessageContent0x0104(removed, true);
    // The list holds the two members added above and not the owner, so 2 less Bob leaves 1.
    EXPECT_EQ(a->teamMembers().size(), 1);

    // Not pushed: nothing changes, nothing is sent.
    DS::MessageContent0x0107 renamed;
    renamed.teamCID = TeamA;
    renamed.newTeamName = QStringLiteral("Beta");
    message(0x0107, 2)->setMessageContent0x0107(renamed, false);
    EXPECT_EQ(a->name(), QStringLiteral("Alpha"));
    message(0x0107, 3)->setMessageContent0x0107(renamed, true);
    EXPECT_EQ(a->name(), QStringLiteral("Beta"));

    DS::MessageContent0x0105 role;
    role.teamCID = TeamA;
    role.terminalCID = TrmlX;
    role.role = 2;
    role.newMemberCID = Carol;
    role.newMemberNickname = QStringLiteral("Carol");
    message(0x0105, 4)->setMessageContent0x0105(role, true);
    // Role 2 goes to the pilot field of the terminal, and the new member's CID is stored there.
    EXPECT_EQ(a->getTerminalByCID(TrmlX)->trmlPilotCID(), QString::fromLatin1(Carol));

    DS::MessageContent0x010a remark;
    remark.teamCID = TeamA;
    remark.terminalCID = TrmlX;
    remark.newTerminalRemark = QStringLiteral("X2");
    message(0x010a, 5)->setMessageContent0x010a(remark, true);
    EXPECT_EQ(a->getTerminalByCID(TrmlX)->remark(), QStringLiteral("X2"));

    // Binding to a team that is not in the model sends nothing.
    DS::MessageContent0x0108 bound;
    bound.teamCID = TeamB;
    bound.terminalCID = QByteArray("D-INBOX-TRML-0000002");
    message(0x0108, 6)->setMessageContent0x0108(bound, true);
    // The spy was last emptied right after the team was built, so this also shows that the
    // removal, the rename, the role and the remark changed the model without sending anything.
    EXPECT_TRUE(sentIds().isEmpty());
    bound.teamCID = TeamA;
    message(0x0108, 7)->setMessageContent0x0108(bound, true);
    EXPECT_NE(a->getTerminalByCID(bound.terminalCID), nullptr);
    // The push itself adds the device to the team, and two requests follow. The lists are compared
    // in order, so 0x00B9 has to go out before 0x01D0.
    EXPECT_EQ(sentIds(), (QList<quint16>{0x00B9, 0x01D0}));

    DS::MessageContent0x010b joined;
    joined.teamCID = TeamA;
    joined.memberCID = Me;
    message(0x010b, 8)->setMessageContent0x010b(joined, true);
    // The team is already in the model here, and the notice that the user joined still sends one
    // request.
    EXPECT_EQ(sentIds(), QList<quint16>{0x00DA});

    // The user removed: the whole team leaves the model.
    removed.memberCID = Me;
    // Reuses the content from the first step, which still names TeamA; only the member changed.
    // After this the pointer a must not be used, since the model has dropped that team.
    message(0x0104, 9)->setMessageContent0x0104(removed, true);
    EXPECT_EQ(user->getVelkLinkTeamByTeamCID(TeamA), nullptr);
}

// Asks the filter directly, without going through the list of filtered messages. The two teams
// differ in their owner, which decides the notices about leaving and unbinding.
TEST_F(InboxModel, FilterRules)
{
    team(TeamA, Me);  // owned by the user
    team(TeamB, Bob); // owned by someone else
    VELKLinkMessageFilter *filter = user->velkLinkMessageFilterInstance();
    EXPECT_FALSE(filter->filter(nullptr));
    quint64 id = 200;
    // Creates a new message for every call and sets its content as not pushed, so a notice that
    // the user left TeamB does not change the teams for the calls after it.
    auto left = [&](const QByteArray &teamCID, const QByteArray &member) {
        DS::MessageContent0x0103 c;
        c.teamCID = teamCID;
        c.memberCID = member;
        VELKLinkMessage *m = message(0x0103, ++id);
        m->setMessageContent0x0103(c, false);
        return filter->filter(m);
    };
    EXPECT_TRUE(left(TeamA, Bob)) << "the user's own team";
    EXPECT_FALSE(left(TeamB, Carol)) << "another's team";
    EXPECT_TRUE(left(TeamB, Me)) << "the user left";
    // An unknown team has no owner to compare with, so the notice is held back, as Bob is not the
    // user either.
    EXPECT_FALSE(left(QByteArray("T-NOT-IN-THE-MODEL-1"), Bob));

    DS::MessageContent0x0105 role;
    role.oldMemberCID = Bob;
    role.newMemberCID = Carol;
    VELKLinkMessage *r = message(0x0105, ++id);
    r->setMessageContent0x0105(role, false);
    EXPECT_FALSE(filter->filter(r));
    // A role change concerns the user if he is one of the two people named. The same message is
    // filled again, so the filter must judge its present content and not remember the earlier
    // answer.
    role.oldMemberCID = Me;
    r->setMessageContent0x0105(role, false);
    EXPECT_TRUE(filter->filter(r));

    // These types are hidden. The messages never get a content, so neither a team nor a member
    // speaks for showing them.
    for (quint16 type : {0x0107, 0x0108, 0x010a, 0x010b}) {
        EXPECT_FALSE(filter->filter(message(type, ++id))) << type;
    }
    // These types are shown even without a content. 0x0200, which has no content format in this
    // test, is among them, so an unknown type passes.
    for (quint16 type : {0x0101, 0x0102, 0x0106, 0x0200}) {
        EXPECT_TRUE(filter->filter(message(type, ++id))) << type;
    }
    DS::MessageContent0x0109 unbound;
    // Unbinding goes by the owner: TeamB belongs to Bob and is hidden, TeamA belongs to the user
    // and is shown.
    unbound.teamCID = TeamB;
    VELKLinkMessage *u = message(0x0109, ++id);
    u->setMessageContent0x0109(unbound, false);
    EXPECT_FALSE(filter->filter(u));
    unbound.teamCID = TeamA;
    u->setMessageContent0x0109(unbound, false);
    EXPECT_TRUE(filter->filter(u));

    // With no functions added nothing objects, so the message passes. With several, all must
    // agree: true and false together give false.
    VELKLinkMessageFuncFilter empty;
    EXPECT_TRUE(empty.filter(u));
    empty.addFilterFunc({[](VELKLinkMessage *) { return true; }, [](VELKLinkMessage *) { return false; }});
    EXPECT_FALSE(empty.filter(u));
}

// Uses 0x0106 because that type passes the filter without any team in the model, so the test is
// about listing alone.
TEST_F(InboxModel, AcceptedOnceAndNewestFirst)
{
    QSignalSpy filtered(user, &VELKLinkUser::filteredMessagesChanged);
    DS::MessageContent0x0106 c;
    VELKLinkMessage *older = message(0x0106, 1, 1000);
    VELKLinkMessage *newer = message(0x0106, 2, 2000);
    older->setMessageContent0x0106(c, false);
    // Filling the same message again must not list it twice. Three calls for two messages
    // therefore give 2 entries, 2 change signals and 2 unread.
    older->setMessageContent0x0106(c, false);
    newer->setMessageContent0x0106(c, false);
    // An ASSERT, because the next line takes the first entry and must not run on an empty list.
    ASSERT_EQ(user->filteredMessages().size(), 2);
    // The newer one was filled last but stands first: the order follows the timestamps, 2000
    // before 1000.
    EXPECT_EQ(user->filteredMessages().at(0).value<VELKLinkMessage *>(), newer);
    EXPECT_EQ(filtered.count(), 2);
    EXPECT_EQ(inbox->unReadFilteredMessageCount(), 2);
    EXPECT_EQ(message(0x0106, 1), older) << "known id: the same object";
}

// A notice about a team whose details have not arrived waits, and is offered
// again once the team's owner is known.
TEST_F(InboxModel, PendingNoticeShowsOnceItsTeamIsKnown)
{
    DS::MessageContent0x0103 left;
    left.teamCID = TeamB;
    left.memberCID = Bob;
    message(0x0103, 31)->setMessageContent0x0103(left, false);
    EXPECT_TRUE(user->filteredMessages().isEmpty());
    // The team now exists but has no owner yet, so the filter still cannot tell whose team it is
    // and the notice goes on waiting.
    VELKLinkTeam *b = user->addVelkLinkTeam(TeamB, QStringLiteral("B"));
    EXPECT_TRUE(user->filteredMessages().isEmpty());
    // The user becomes the owner, and a member leaving the user's own team is shown. By the
    // filter's rules, Bob as owner would have kept the notice hidden.
    b->setOwnerCID(QString::fromLatin1(Me));
    EXPECT_EQ(user->filteredMessages().size(), 1);
}

TEST_F(InboxModel, ListRequestsReadTheirCursor)
{
    // Taken before the requests, so "the current time" can be checked as a lower bound without
    // knowing the exact value.
    const quint64 before = VELKLinkMessageBase::timestamp();
    inbox->requestRecieveMessageList(0);
    quint64 zero = 0;
    // No pointer and a pointer to 0 must act alike: both ask for the newest messages, starting
    // from the current time.
    inbox->requestRecieveMessageList(0, &zero);
    // All eight bytes differ, so a swapped or lost byte in the cursor would show in the
    // comparison.
    quint64 given = 0x0102030405060708;
    inbox->requestRecieveMessageList(0x0106, &given, 1);
    const QList<QByteArray> bodies = sentBodies(0x00E3);
    ASSERT_EQ(bodies.size(), 3);
    for (int i = 0; i < 2; ++i) {
        // The body is 8 bytes that are not checked here, then the type at 8, the cursor at 10 and
        // one last byte at 18, which is 2 unless the caller passes another value.
        EXPECT_EQ(bodies.at(i).mid(8, 2), u16(0));
        EXPECT_GE(VELKLinkBytes::readU64(bodies.at(i), 10), before) << "the current time";
        EXPECT_EQ(bodies.at(i).mid(18), u8(2));
    }
    // The current time goes into the frame only; the caller's own variable is not written to.
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(bodies.at(2).mid(8), u16(0x0106) + u64(given) + u8(1));
    // QML hands the property back as the cursor argument.
    EXPECT_EQ(inbox->property("lastTimestamp").value<quint64 *>(),
              inbox->plastTimestamp().value<quint64 *>());
    // Two null pointers would also compare equal above, so this makes sure that a real one is
    // handed out.
    EXPECT_NE(inbox->plastTimestamp().value<quint64 *>(), nullptr);
}

// Follows one session: the unread count, the pages, the contents, then the read marks. Each step
// relies on the messages and the cursor left by the one before.
TEST_F(InboxModel, PagesCountsAndReadMarks)
{
    QSignalSpy number(inbox, &VELKLinkMessageManager::requestMessageListNumberChanged);
    QSignalSpy unread(inbox, &VELKLinkMessageManager::unReadMessageCountChanged);

    receive(frame(0x80E0, Ts + u16(0)));
    EXPECT_EQ(inbox->unReadMessageCount(), 0);
    // The count was already 0 after SetUp, and the signal is still expected once. A count of 0
    // asks for no list.
    EXPECT_EQ(unread.count(), 1);
    EXPECT_TRUE(sentIds().isEmpty());

    receive(page(5000, 0, {}));
    EXPECT_EQ(number.takeFirst().at(0).toInt(), 0);
    // An empty page still stores its cursor. The next page is compared with this 5000, so 900
    // counts as progress.
    EXPECT_EQ(inbox->lastTimestamp(), 5000u);
    EXPECT_TRUE(sentIds().isEmpty());

    // Two entries, the next page continues at 900.
    receive(page(900, 2, entry(1000, 11, 0x0106) + entry(950, 12, 0x0101, true)));
    EXPECT_EQ(user->messages().size(), 2);
    // The content is asked for once per entry, also for the one that is already marked read.
    EXPECT_EQ(sentBodies(0x00E5).size(), 2);
    const QList<QByteArray> next = sentBodies(0x00E3);
    ASSERT_EQ(next.size(), 1);
    // The follow-up request takes the page's type 0 and its cursor 900, with the usual 2 as last
    // byte.
    EXPECT_EQ(next.at(0).mid(8), u16(0) + u64(900) + u8(2));
    sentIds();

    // The server names the same cursor again: paging stops.
    receive(page(900, 1, entry(1000, 11, 0x0106)));
    EXPECT_EQ(user->messages().size(), 2) << "known id added once";
    EXPECT_EQ(sentIds(), QList<quint16>{0x00E5}) << "content asked again, no further page";
    // A cursor of 0 does not advance either; a count above the entries adds none.
    receive(page(0, 5, entry(800, 13, 0x0103)));
    // The header claims 5 entries but the list is 20 bytes long, so reading has to end with the
    // bytes: one new message, 3 in all.
    EXPECT_EQ(user->messages().size(), 3);
    EXPECT_EQ(sentIds(), QList<quint16>{0x00E5});

    // Contents: a failure result applies nothing.
    const QByteArray disbanded = TeamA + text(QStringLiteral("A")) + Bob + text(QStringLiteral("Bob"));
    receive(contentReply(11, 0x0106, disbanded, 1));
    // Id 11 has the latest timestamp, 1000, against 950 and 800, and so comes first. The ASSERT
    // below stops the test if that changes, since the steps after it all act on this message.
    VELKLinkMessage *m11 = user->velkLinkMessages().at(0);
    ASSERT_EQ(m11->messageID(), 11u);
    EXPECT_TRUE(m11->content().isEmpty());
    receive(contentReply(11, 0x0106, disbanded));
    EXPECT_EQ(m11->content(), QStringLiteral("团队\"A\"已被解散"));

    // Read marks: only a message turning read lowers the count, never below 0.
    receive(frame(0x80E0, Ts + u16(2)));
    // A count above 0 makes the inbox request the list by itself, unlike the 0 at the start.
    EXPECT_EQ(sentIds(), QList<quint16>{0x00E3});
    QSignalSpy readChanged(m11, &VELKLinkMessage::readChanged);
    // Sent twice on purpose. The first turns the message read and takes the count from 2 to 1; the
    // second finds it read already and changes nothing.
    const QByteArray marked = frame(0x80E1, Ts + u64(11) + u16(0x0106) + u8(1));
    receive(marked);
    EXPECT_TRUE(m11->read());
    EXPECT_EQ(readChanged.count(), 1);
    EXPECT_EQ(inbox->unReadMessageCount(), 1);
    receive(marked);
    EXPECT_EQ(inbox->unReadMessageCount(), 1);
    // A null message, as QML might pass, must be ignored and send nothing.
    inbox->remarkReadingMessage(nullptr);
    EXPECT_TRUE(sentIds().isEmpty());

    // Mark all read: refused, then accepted.
    receive(frame(0x8081, u16(0x00E2) + u8(1) + u16(0)));
    EXPECT_TRUE(sentIds().isEmpty());
    // Raised by hand so that the 0 expected below proves a reset and is not just the old value.
    inbox->setUnReadFilteredMessageCount(4);
    receive(frame(0x8081, u16(0x00E2) + u8(129) + u16(0)));
    for (VELKLinkMessage *m : user->velkLinkMessages()) {
        EXPECT_TRUE(m->read()) << m->messageID();
    }
    EXPECT_EQ(inbox->unReadFilteredMessageCount(), 0);
    // The total is not reckoned locally after marking all; the inbox asks the server for the count
    // again.
    EXPECT_EQ(sentIds(), QList<quint16>{0x00E0});
}

TEST_F(InboxModel, PushesAndSignOut)
{
    // The content is 20 + 2 + 20 + 4 = 46 bytes: the team's CID and name, then the operator's CID
    // and nickname.
    const QByteArray disbanded = TeamA + text(QStringLiteral("A")) + Bob + text(QStringLiteral("Bob"));
    receive(frame(0x80E0, Ts + u16(0)));
    receive(push(3000, 21, 0x0106, disbanded));
    ASSERT_EQ(user->messages().size(), 1);
    EXPECT_EQ(inbox->unReadMessageCount(), 1);
    EXPECT_EQ(user->filteredMessages().size(), 1);
    // The same id again: applied to the known message, counted again.
    receive(push(3000, 21, 0x0106, disbanded));
    EXPECT_EQ(user->messages().size(), 1);
    EXPECT_EQ(inbox->unReadMessageCount(), 2);
    // A type without content: added, nothing applied, not counted.
    receive(push(3100, 22, 0x0200, QByteArray("x")));
    EXPECT_EQ(user->messages().size(), 2);
    EXPECT_EQ(inbox->unReadMessageCount(), 2);
    // A content that does not parse changes nothing.
    receive(push(3200, 23, 0x0106, disbanded.left(21)));
    EXPECT_EQ(user->messages().size(), 2);

    // Signing out has to clear both lists, both counters and the cursor together; anything left
    // would show up for the next account.
    user->setUserStatus(VELKLinkUser::UserStatusOffLine);
    EXPECT_TRUE(user->messages().isEmpty());
    EXPECT_TRUE(user->filteredMessages().isEmpty());
    EXPECT_EQ(inbox->unReadMessageCount(), 0);
    EXPECT_EQ(inbox->unReadFilteredMessageCount(), 0);
    EXPECT_EQ(inbox->lastTimestamp(), 0u);
    // The next account gets its own messages under the same ids.
    receive(push(3000, 21, 0x0106, disbanded));
    EXPECT_EQ(user->messages().size(), 1);
    EXPECT_EQ(inbox->unReadFilteredMessageCount(), 1);
}

} // namespace
