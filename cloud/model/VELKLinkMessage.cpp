/*
 * Builds the title, text and answer labels of a notice from its content, and applies pushed
 * notices to the user's teams and terminals. A content setter stores the content, renders the text
 * through setMessageDisplayContent and, when push is true, updates the model or asks the server
 * for details; messageBodyChanged comes last, when both are done. With push false only the message
 * itself changes. Which content is rendered depends as a rule on the type in base, not on the
 * setter called, so the two have to match.
 */
#include "VELKLinkMessage.h"

#include "VELKLinkAccountMessages.h"
#include "VELKLinkModelGlobal.h"
#include "VELKLinkRelay.h"
#include "VELKLinkTeam.h"
#include "VELKLinkTeamMessages.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"

using DS = VELKLinkDataStruct;

namespace {

QString cidText(const QByteArray &cid)
{
    return QString::fromUtf8(cid);
}

// What names a terminal in a notice: its remark, or its CID while it has
// none (the cards and lists name it so too; a notice about a device nobody
// named would otherwise read as the empty name "").
QString terminalName(const QString &remark, const QByteArray &cid)
{
    // Trimming serves only the test: a remark of blanks gives way to the CID, while a real remark
    // is returned with its blanks intact.
    return remark.trimmed().isEmpty() ? cidText(cid) : remark;
}

void sendTcp(VELKLinkMessageBase &request)
{
    VELKLinkRelay::instance()->sendTcpMsg(request.toBigEndianArray());
}

} // namespace

// The type inside base decides later which content resetMessageContent reads.
VELKLinkMessage::VELKLinkMessage(VELKLinkDataStruct::MessageBase base, QObject *parent)
    : QObject(parent), base(base)
{
}

VELKLinkUser *VELKLinkMessage::user() const
{
    // The user model creates every message as its own child.
    if (auto *owner = qobject_cast<VELKLinkUser *>(parent())) {
        // The cast gives null for a missing parent or one of another class, and the global user is
        // taken instead.
        return owner;
    }
    return VELKLinkModelGlobal::user();
}

bool VELKLinkMessage::isUser(const QByteArray &cid) const
{
    // Compares as text, because the user model holds its CID as a QString while the contents hold
    // bytes.
    return user()->userCID() == cidText(cid);
}

// A new account has no nickname until its user gives it one; a notice about
// such a person would otherwise read as the empty name "". The cards and
// lists of the views name them the same way.
QString VELKLinkMessage::personName(const QString &nickname, const QByteArray &cid,
                                    const QString &account) const
{
    // The order is nickname, account, then the user's own mobile number or e-mail address, then
    // the CID. The account is tried before the CID is looked at, so a person known only by account
    // still gets a name.
    if (!nickname.trimmed().isEmpty()) {
        return nickname;
    }
    if (!account.trimmed().isEmpty()) {
        return account;
    }
    // True for a CID made up of zero bytes and also for an empty one (0 == 0). It has to precede
    // the fallback at the end, which would otherwise show the zero bytes as a name.
    if (cid.count('\0') == cid.size()) {
        return QString(); // nobody (no previous holder of a role)
    }
    // Only for the signed-in user does the model offer other contact data to use as a name.
    if (isUser(cid)) {
        const VELKLinkUser *self = user();
        if (!self->mobileNumber().isEmpty()) {
            return self->mobileNumber();
        }
        if (!self->emailAddress().isEmpty()) {
            return self->emailAddress();
        }
    }
    return cidText(cid);
}

// This setter and the four after it emit on every call, even for the same text, so rendering a
// notice again also refreshes its listeners.
void VELKLinkMessage::setNotificationType(const QString &text)
{
    _notificationType = text;
    emit notificationTypeChanged();
}

void VELKLinkMessage::setContent(const QString &text)
{
    _content = text;
    emit contentChanged();
}

void VELKLinkMessage::setAcceptedLabel(const QString &text)
{
    _acceptedLabel = text;
    emit acceptedLabelChanged();
}

void VELKLinkMessage::setRejectedLabel(const QString &text)
{
    _rejectedLabel = text;
    emit rejectedLabelChanged();
}

void VELKLinkMessage::setTeamCID(const QString &cid)
{
    _teamCID = cid;
    emit teamCIDChanged();
}

void VELKLinkMessage::setSubmitted(bool submitted)
{
    // Notifies only on a real change. The labels are not touched here; the flag takes effect when
    // an invitation is next rendered.
    if (_submitted != submitted) {
        _submitted = submitted;
        emit submittedChanged(submitted);
    }
}

void VELKLinkMessage::clearLabels()
{
    // Empty labels stand for a notice that has nothing to answer.
    setAcceptedLabel(QString());
    setRejectedLabel(QString());
}

void VELKLinkMessage::resetMessageContent()
{
    // Reads the stored content again, so it can be called repeatedly and gives the texts for the
    // names known at that moment.
    setMessageDisplayContent(base.messageType);
}

void VELKLinkMessage::setMessageDisplayContent(ushort type)
{
    switch (type) {
    case DS::MessageTypeNotcieTeamInvitation: {
        const auto &c = content0x0101;
        // Only result 0 is an open invitation and offers an answer; 1 is joined, 2 refused by the
        // user, 3 withdrawn, and other values get a neutral text. The results other than 0 clear
        // the labels, so an invitation rendered earlier loses its choices.
        switch (c.result) {
        case 0:
            setNotificationType(tr("团队邀请通知"));
            setContent(tr("你收到来自\"%1\"的邀请，请加入\"%2\"团队！")
                           .arg(personName(c.operatorNickname, c.operatorCID), c.teamName));
            setTeamCID(cidText(c.teamCID));
            // Once an answer has been submitted, rendering again must not offer the choice a
            // second time.
            if (!_submitted) {
                setAcceptedLabel(tr("确认加入"));
                setRejectedLabel(tr("拒绝加入"));
            }
            break;
        case 1:
            setNotificationType(tr("成功加入团队通知"));
            clearLabels();
            setContent(tr("恭喜你，已成功加入\"%1\"团队").arg(c.teamName));
            break;
        case 2:
            // The user's own answer: refused, not failed.
            setNotificationType(tr("拒绝团队邀请通知"));
            clearLabels();
            setContent(tr("已拒绝加入\"%1\"团队").arg(c.teamName));
            break;
        case 3:
            setNotificationType(tr("加入团队失败通知"));
            clearLabels();
            setContent(tr("已经取消邀请您加入\"%1\"团队").arg(c.teamName));
            break;
        default:
            setNotificationType(tr("加入团队失败通知"));
            clearLabels();
            setContent(tr("未知内容"));
            break;
        }
        break;
    }
    case DS::MessageTypeNoticeTeamInvitationReplied: {
        const auto &c = content0x0102;
        // The content's own layout decides: 129 (agree) is the answer that
        // carries the new member's CID; every other value is a refusal,
        // which has a title of its own (nobody joined).
        // The content names the invitee's account (inviteeInfo) and, for an
        // acceptance, the invitee's CID.
        const QString invitee = personName(c.inviteeNickname, c.inviteeCID, c.inviteeInfo);
        if (c.result == DS::TeamInvitationReplyOperationAgress) {
            setNotificationType(tr("成员加入通知"));
            setContent(tr("\"%1\"已接受邀请加入\"%2\"团队！").arg(invitee, c.teamName));
        } else {
            setNotificationType(tr("邀请被拒绝通知"));
            setContent(tr("\"%1\"已拒绝邀请加入\"%2\"团队！").arg(invitee, c.teamName));
        }
        clearLabels();
        break;
    }
    case DS::MessageTypeNoticeTeamMemberLeft: {
        const auto &c = content0x0103;
        setNotificationType(tr("团队成员离开团队通知"));
        // The reader is addressed directly when the notice is about them, and by the member's name
        // otherwise.
        if (isUser(c.memberCID)) {
            setContent(tr("你已经离开\"%1\"团队").arg(c.teamName));
        } else {
            setContent(
                tr("\"%1\"已经离开\"%2\"团队").arg(personName(c.memberNickname, c.memberCID), c.teamName));
        }
        clearLabels();
        break;
    }
    case DS::MessageTypeNoticeTeamMemberRemoved: {
        const auto &c = content0x0104;
        setNotificationType(tr("团队成员被移除通知"));
        clearLabels();
        if (isUser(c.memberCID)) {
            setContent(tr("你已被\"%1\"移出团队\"%2\"")
                           .arg(personName(c.operatorNickname, c.operatorCID), c.teamName));
        } else {
            setContent(tr("\"%1\"已被%2移出团队\"%3\"")
                           .arg(personName(c.memberNickname, c.memberCID),
                                personName(c.operatorNickname, c.operatorCID), c.teamName));
        }
        break;
    }
    case DS::MessageTypeNoticeTeamAccessTrmlModified: {
        const auto &c = content0x0105;
        setNotificationType(tr("修改访问终端角色通知"));
        QString role;
        switch (c.role) {
        case DS::TeamTrmlAccessRolePilot:
            role = tr("飞手");
            break;
        case DS::TeamTrmlAccessRoleManager:
            role = tr("管理者");
            break;
        case DS::TeamTrmlAccessRoleOwner:
            role = tr("所有者");
            break;
        // An unknown role leaves before the text and labels are set; only the title has been
        // written by then.
        default:
            return;
        }
        // The names go in through one arg call with several arguments, which replaces all the
        // places in a single pass. In chained calls a team named "%2" would have its own name
        // taken for a place to fill. An old member with an all-zero CID and no nickname appears as
        // empty quotes.
        setContent(tr("团队\"%1\"终端：\"%2\"，%3由\"%4\"修改为\"%5\"")
                       .arg(c.teamName, terminalName(c.terminalRemark, c.terminalCID), role,
                            personName(c.oldMemberNickname, c.oldMemberCID),
                            personName(c.newMemberNickname, c.newMemberCID)));
        clearLabels();
        break;
    }
    case DS::MessageTypeNoticeTeamDisbanded:
        setNotificationType(tr("团队解散通知"));
        setContent(tr("团队\"%1\"已被解散").arg(content0x0106.teamName));
        clearLabels();
        break;
    case DS::MessageTypeNoticeTeamNameModified:
        setNotificationType(tr("团队名称修改通知"));
        setContent(tr("团队\"%1\"已更名为\"%2\"").arg(content0x0107.teamName, content0x0107.newTeamName));
        clearLabels();
        break;
    case DS::MessageTypeBindingTrmlToTeam: {
        const auto &c = content0x0108;
        setNotificationType(tr("团队绑定终端消息通知"));
        setContent(tr("终端\"%1\"绑定到团队\"%2\"，操作者：\"%3\"")
                       .arg(terminalName(c.terminalRemark, c.terminalCID), c.teamName,
                            personName(c.operatorNickname, c.operatorCID)));
        clearLabels();
        break;
    }
    case DS::MessageTypeDisbindingTrmlFromTeam: {
        const auto &c = content0x0109;
        setNotificationType(tr("团队解绑终端消息通知"));
        setContent(tr("终端\"%1\"从团队\"%2\"解绑，操作者：\"%3\"")
                       .arg(terminalName(c.terminalRemark, c.terminalCID), c.teamName,
                            personName(c.operatorNickname, c.operatorCID)));
        clearLabels();
        break;
    }
    case DS::MessageTypeNoticeTrmlRemarkModified: {
        const auto &c = content0x010a;
        setNotificationType(tr("团队终端备注修改消息通知"));
        // Both names fall back to the CID, so removing the remark "A" reads as a change from "A"
        // to the CID.
        setContent(tr("团队\"%1\"的终端\"%2\"更名为\"%3\"")
                       .arg(c.teamName, terminalName(c.oldTerminalRemark, c.terminalCID),
                            terminalName(c.newTerminalRemark, c.terminalCID)));
        clearLabels();
        break;
    }
    case DS::MessageTypeNoticeMemberJoined: {
        const auto &c = content0x010b;
        setNotificationType(tr("团队新成员加入消息通知"));
        if (isUser(c.memberCID)) {
            setContent(tr("你已加入团队\"%1\"").arg(c.teamName));
        } else {
            setContent(
                tr("新成员\"%1\"加入团队\"%2\"").arg(personName(c.memberNickname, c.memberCID), c.teamName));
        }
        clearLabels();
        break;
    }
    // Other types leave the title, text and labels as they were.
    default:
        break;
    }
}

// Only sends the question and returns at once; the answer is not awaited here.
void VELKLinkMessage::sendTeamDetailRequest(const QByteArray &teamCID)
{
    VELKLinkTcpMessage0x00DA request;
    request.teamCID = teamCID;
    sendTcp(request);
}

// ---- contents ----------------------------------------------------------------------------

void VELKLinkMessage::setMessageContent0x0101(VELKLinkDataStruct::MessageContent0x0101 content, bool push)
{
    // The parameter is moved from, so everything below reads the member instead.
    content0x0101 = std::move(content);
    resetMessageContent();
    // Only a fresh push loads the team; a notice that is merely shown, with push false, must not
    // cause a request.
    if (push && content0x0101.result == 1) {
        // Joined: load the new team.
        sendTeamDetailRequest(content0x0101.teamCID);
    }
    emit messageBodyChanged(push);
}

void VELKLinkMessage::setMessageContent0x0102(VELKLinkDataStruct::MessageContent0x0102 content, bool push)
{
    content0x0102 = std::move(content);
    resetMessageContent();
    // An answer to an invitation changes no team here, so push is only passed on to the listeners.
    emit messageBodyChanged(push);
}

void VELKLinkMessage::setMessageContent0x0103(VELKLinkDataStruct::MessageContent0x0103 content, bool push)
{
    content0x0103 = std::move(content);
    resetMessageContent();
    if (push) {
        // A team the model does not hold gives null; the notice is still shown and announced, only
        // the model step is skipped.
        if (VELKLinkTeam *team = user()->getVelkLinkTeamByTeamCID(content0x0103.teamCID)) {
            team->removeMember(content0x0103.memberCID);
        }
    }
    emit messageBodyChanged(push);
}

void VELKLinkMessage::setMessageContent0x0104(VELKLinkDataStruct::MessageContent0x0104 content, bool push)
{
    content0x0104 = std::move(content);
    // The model first, so that the filter sees the team as it is now.
    if (push) {
        // If the reader was removed, the whole team goes from their model; if somebody else was,
        // the team stays and loses that one member.
        if (isUser(content0x0104.memberCID)) {
            user()->removeVelkLinkTeam(content0x0104.teamCID);
        } else if (VELKLinkTeam *team = user()->getVelkLinkTeamByTeamCID(content0x0104.teamCID)) {
            team->removeMember(content0x0104.memberCID);
        }
    }
    resetMessageContent();
    emit messageBodyChanged(push);
}

void VELKLinkMessage::setMessageContent0x0105(VELKLinkDataStruct::MessageContent0x0105 content, bool push)
{
    content0x0105 = std::move(content);
    // Set before the checks below, so the title is there even if the notice goes no further.
    setNotificationType(tr("修改访问终端角色通知"));
    const auto &c = content0x0105;
    VELKLinkTerminal *terminal = nullptr;
    if (push) {
        VELKLinkTeam *team = user()->getVelkLinkTeamByTeamCID(c.teamCID);
        terminal = team ? team->getTerminalByCID(c.terminalCID) : nullptr;
        // A pushed change for an unknown team or terminal, or with a role outside the range from
        // pilot to owner, stops here: no text is rendered and messageBodyChanged is not emitted.
        // With push false this check is not made.
        if (!terminal || c.role < DS::TeamTrmlAccessRolePilot || c.role > DS::TeamTrmlAccessRoleOwner) {
            return;
        }
    }
    resetMessageContent();
    // Null when push is false, so an old notice cannot overwrite the terminal's present roles.
    if (terminal) {
        const QString cid = cidText(c.newMemberCID);
        switch (c.role) {
        case DS::TeamTrmlAccessRolePilot:
            terminal->setTrmlPilotCID(cid);
            terminal->setTrmlPilotNickname(c.newMemberNickname);
            break;
        case DS::TeamTrmlAccessRoleManager:
            terminal->setManagerCID(cid);
            terminal->setManagerNickname(c.newMemberNickname);
            break;
        // The owner's case: pilot and manager are handled above, and other roles were turned away
        // by the range check.
        default:
            terminal->setOwnerCID(cid);
            terminal->setOwnerNickname(c.newMemberNickname);
            break;
        }
    }
    emit messageBodyChanged(push);
}

void VELKLinkMessage::setMessageContent0x0106(VELKLinkDataStruct::MessageContent0x0106 content, bool push)
{
    content0x0106 = std::move(content);
    // The text uses the team name inside the content, so it does not depend on the team still
    // being in the model.
    resetMessageContent();
    if (push) {
        user()->removeVelkLinkTeam(content0x0106.teamCID);
    }
    emit messageBodyChanged(push);
}

void VELKLinkMessage::setMessageContent0x0107(VELKLinkDataStruct::MessageContent0x0107 content, bool push)
{
    content0x0107 = std::move(content);
    resetMessageContent();
    if (push) {
        if (VELKLinkTeam *team = user()->getVelkLinkTeamByTeamCID(content0x0107.teamCID)) {
            // The old name survives in the content, which is why the text can still name both
            // after the rename.
            team->setName(content0x0107.newTeamName);
        }
    }
    emit messageBodyChanged(push);
}

void VELKLinkMessage::setMessageContent0x0108(VELKLinkDataStruct::MessageContent0x0108 content, bool push)
{
    content0x0108 = std::move(content);
    resetMessageContent();
    if (push) {
        const auto &c = content0x0108;
        if (VELKLinkTeam *team = user()->getVelkLinkTeamByTeamCID(c.teamCID)) {
            // The terminal is added before the two requests leave, so it is already in the team
            // when an answer can arrive. One request asks about the terminal, the other about its
            // roles in this team; neither is sent for a team the model does not hold.
            team->addTerminal(c.terminalCID, c.terminalRemark);
            VELKLinkTcpMessage0x00B9 detail;
            detail.trmlCID = cidText(c.terminalCID);
            sendTcp(detail);
            VELKLinkTcpMessage0x01D0 role;
            role.teamCID = cidText(c.teamCID);
            role.trmlCID = cidText(c.terminalCID);
            sendTcp(role);
        }
    }
    emit messageBodyChanged(push);
}

void VELKLinkMessage::setMessageContent0x0109(VELKLinkDataStruct::MessageContent0x0109 content, bool push)
{
    content0x0109 = std::move(content);
    resetMessageContent();
    if (push) {
        if (VELKLinkTeam *team = user()->getVelkLinkTeamByTeamCID(content0x0109.teamCID)) {
            team->removeTerminal(content0x0109.terminalCID);
        }
    }
    emit messageBodyChanged(push);
}

void VELKLinkMessage::setMessageContent0x010a(VELKLinkDataStruct::MessageContent0x010a content, bool push)
{
    content0x010a = std::move(content);
    // Names its type outright, so the remark text is rendered whatever type base holds.
    setMessageDisplayContent(DS::MessageTypeNoticeTrmlRemarkModified);
    if (push) {
        const auto &c = content0x010a;
        VELKLinkTeam *team = user()->getVelkLinkTeamByTeamCID(c.teamCID);
        // Covers both gaps at once: an unknown team, or a known team without this terminal, gives
        // null and no remark is set.
        if (VELKLinkTerminal *terminal = team ? team->getTerminalByCID(c.terminalCID) : nullptr) {
            terminal->setRemark(c.newTerminalRemark);
        }
    }
    emit messageBodyChanged(push);
}

void VELKLinkMessage::setMessageContent0x010b(VELKLinkDataStruct::MessageContent0x010b content, bool push)
{
    content0x010b = std::move(content);
    resetMessageContent();
    if (push) {
        const auto &c = content0x010b;
        // When the reader is the new member, the details of the whole team are requested, as after
        // an accepted invitation; for anyone else one member is added to a team already held.
        if (isUser(c.memberCID)) {
            sendTeamDetailRequest(c.teamCID);
        } else if (VELKLinkTeam *team = user()->getVelkLinkTeamByTeamCID(c.teamCID)) {
            team->addMember(c.memberCID, c.memberNickname);
        }
    }
    emit messageBodyChanged(push);
}
