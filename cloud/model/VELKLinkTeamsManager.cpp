/*
 * Turns team operations into TCP requests, and the server's answers into changes of the user's
 * teams and result signals. Held teams change only when an answer arrives, not when a request is
 * sent. Loading runs as a chain in which each answer triggers the next request: 0x00D8 gets the
 * number of teams, 0x00D9 their pages, 0x00DA each team's owner, then 0x00DC and 0x00DD its member
 * count and member pages, while the terminals manager is asked for its devices. Where a handler
 * changes a team and also reports a result, the change comes first.
 */
#include "VELKLinkTeamsManager.h"

#include "VELKLinkCommonInterface.h"
#include "VELKLinkRelay.h"
#include "VELKLinkReplyDispatch.h"
#include "VELKLinkTeam.h"
#include "VELKLinkTeamMessages.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkTerminalsManager.h"
#include "VELKLinkUser.h"

namespace {

constexpr int PageSize = 10;
// Compared with the size of the encoded name, not with its number of characters.
constexpr int TeamNameMinBytes = 2;
constexpr int CidSize = 20;
// The access-role reply (0x81D0) names one success code.
constexpr quint8 AccessRoleGetSuccess = 129;

bool succeeded(quint8 result)
{
    // The top bit marks success: 129 is 0x81 and passes, 130 is 0x82 and passes, 1 does not.
    return result & 0x80;
}

QString text(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

// Every held team whose cid() is the given CID, in list order.
QList<VELKLinkTeam *> teamsWithCID(VELKLinkUser *user, const QByteArray &cid)
{
    QList<VELKLinkTeam *> found;
    // Give the CID without white space at the ends: it is compared as it is with the trimmed
    // cid().
    const QString wanted = QString::fromUtf8(cid);
    for (VELKLinkTeam *team : user->velkLinkTeams()) {
        if (team && team->cid() == wanted) {
            found.append(team);
        }
    }
    return found;
}

VELKLinkTeam *firstTeamWithCID(VELKLinkUser *user, const QByteArray &cid)
{
    const QList<VELKLinkTeam *> found = teamsWithCID(user, cid);
    return found.isEmpty() ? nullptr : found.first();
}

// Hands the encoded frame to the relay through the manager's signal and returns the request's
// serial number. Methods that refuse their input return 0 instead, without sending.
template<typename Message> ushort sendRequest(VELKLinkTeamsManager *manager, Message &request)
{
    const QByteArray frame = request.toBigEndianArray();
    emit manager->invokeSendTcpMessage(frame);
    return request.serialNumber;
}

} // namespace

// The table pairs each reply's message ID with its handler, and handleTcpMessage() passes it to
// the dispatcher; a new answer needs an entry here as well as its handler. The user is kept as a
// plain pointer and read for every frame, so it must not be null and must outlive the manager.
VELKLinkTeamsManager::VELKLinkTeamsManager(VELKLinkUser *user, QObject *parent) : QObject(parent), user(user)
{
    handlers.insert(0x80D0, &VELKLinkTeamsManager::msgHandling_0x80D0);
    handlers.insert(0x80D1, &VELKLinkTeamsManager::msgHandling_0x80D1);
    handlers.insert(0x80D2, &VELKLinkTeamsManager::msgHandling_0x80D2);
    handlers.insert(0x80D3, &VELKLinkTeamsManager::msgHandling_0x80D3);
    handlers.insert(0x80D5, &VELKLinkTeamsManager::msgHandling_0x80D5);
    handlers.insert(0x80D6, &VELKLinkTeamsManager::msgHandling_0x80D6);
    handlers.insert(0x80D7, &VELKLinkTeamsManager::msgHandling_0x80D7);
    handlers.insert(0x80D8, &VELKLinkTeamsManager::msgHandling_0x80D8);
    handlers.insert(0x80D9, &VELKLinkTeamsManager::msgHandling_0x80D9);
    handlers.insert(0x80DA, &VELKLinkTeamsManager::msgHandling_0x80DA);
    handlers.insert(0x80DC, &VELKLinkTeamsManager::msgHandling_0x80DC);
    handlers.insert(0x80DD, &VELKLinkTeamsManager::msgHandling_0x80DD);
    handlers.insert(0x81D0, &VELKLinkTeamsManager::msgHandling_0x81D0);
    handlers.insert(0x81D1, &VELKLinkTeamsManager::msgHandling_0x81D1);
    VELKLinkRelay *relay = VELKLinkRelay::instance();
    connect(this, &VELKLinkTeamsManager::invokeSendTcpMessage, relay, &VELKLinkRelay::sendTcpMsg);
    connect(relay, &VELKLinkRelay::tcpMessageReceived, this, &VELKLinkTeamsManager::handleTcpMessage);
}

VELKLinkTeamsManager::~VELKLinkTeamsManager() = default;

// ---- requests ----------------------------------------------------------------------------

void VELKLinkTeamsManager::queryTeamsInfo()
{
    VELKLinkTcpMessage0x00D8 request;
    sendRequest(this, request);
}

ushort VELKLinkTeamsManager::createTeam(QString teamName)
{
    // A name that is too short is answered from here: the signal goes out before the method
    // returns, so a listener must be connected before the call. The 0 returned tells that no
    // request is on its way.
    if (VELKLinkTeamText::teamNameBytes(teamName).size() < TeamNameMinBytes) {
        emit createTeamResultChanged(false, QStringLiteral("团队名称指定长度有误"), QString(), teamName);
        return 0;
    }
    VELKLinkTcpMessage0x00D0 request;
    request.teamName = teamName;
    return sendRequest(this, request);
}

ushort VELKLinkTeamsManager::dissolveTeam(QByteArray teamCID)
{
    VELKLinkTcpMessage0x00D7 request;
    request.teamCID = teamCID;
    return sendRequest(this, request);
}

ushort VELKLinkTeamsManager::leaveTeam(QByteArray teamCID)
{
    VELKLinkTcpMessage0x00D6 request;
    request.teamCID = teamCID.trimmed();
    return sendRequest(this, request);
}

ushort VELKLinkTeamsManager::modifyTeamName(QByteArray cid, QString name)
{
    // The trimmed name is the one measured, sent and reported; the held team keeps its old name
    // until 0x80D1 reports success.
    const QString trimmed = name.trimmed();
    if (VELKLinkTeamText::teamNameBytes(trimmed).size() < TeamNameMinBytes) {
        emit modifyTeamNameResultChanged(false, QStringLiteral("团队名称指定长度有误"),
                                         QString::fromUtf8(cid), trimmed);
        return 0;
    }
    VELKLinkTcpMessage0x00D1 request;
    request.teamCID = cid;
    request.teamName = trimmed;
    return sendRequest(this, request);
}

ushort VELKLinkTeamsManager::removeTeamMember(QByteArray teamCID, QByteArray memberCID)
{
    VELKLinkTcpMessage0x00D5 request;
    request.teamCID = teamCID;
    request.memberCID = memberCID;
    return sendRequest(this, request);
}

ushort VELKLinkTeamsManager::addTeamMember(QString account, QByteArray teamCID)
{
    VELKLinkTcpMessage0x00D2 request;
    request.account = account.trimmed();
    request.teamCID = teamCID;
    return sendRequest(this, request);
}

// No serial is returned: the answer is applied to whichever held team and terminal it names,
// without pairing it with this request.
void VELKLinkTeamsManager::queryTrmlRole(QByteArray teamCID, QByteArray trmlCID)
{
    VELKLinkTcpMessage0x01D0 request;
    request.teamCID = QString::fromUtf8(teamCID);
    request.trmlCID = QString::fromUtf8(trmlCID);
    sendRequest(this, request);
}

ushort VELKLinkTeamsManager::modifyTrmlRole(QByteArray teamCID, QByteArray memberCID, QByteArray trmlCID,
                                            unsigned char role)
{
    VELKLinkTcpMessage0x01D1 request;
    request.teamCID = teamCID;
    request.memberCID = memberCID;
    request.trmlCID = trmlCID;
    request.role = role;
    return sendRequest(this, request);
}

ushort VELKLinkTeamsManager::replyTeamInvitations(VELKLinkMessage *msg, unsigned char type)
{
    if (!msg) {
        return 0;
    }
    // The inbox message is a QObject with its first and only base QObject;
    // its id is read through the meta-object, so that the team part of the
    // library does not depend on the inbox part's declarations.
    const QVariant id = reinterpret_cast<QObject *>(msg)->property("messageID");
    // property() gives an invalid variant when the object has no messageID, and then nothing is
    // sent.
    if (!id.isValid()) {
        return 0;
    }
    return replyTeamInvitationById(id.toULongLong(), type);
}

ushort VELKLinkTeamsManager::replyTeamInvitationById(quint64 messageID, unsigned char type)
{
    VELKLinkTcpMessage0x00D3 request;
    request.messageID = messageID;
    request.operation = type;
    return sendRequest(this, request);
}

void VELKLinkTeamsManager::queryTeamByTeamCID(QByteArray teamCID)
{
    VELKLinkTcpMessage0x00DA request;
    request.teamCID = teamCID;
    sendRequest(this, request);
}

// All page requests go out at once, without waiting for answers. A count of 25 asks for offsets 0,
// 10 and 20. A count of 0 would still ask for offset 0, which is why both callers test for it
// first. The team CID is used for member pages only.
void VELKLinkTeamsManager::queryPages(quint16 count, const QByteArray &teamCID, bool members)
{
    // Offsets 0, 10, ... up to 10 * (count / 10): a count that is a multiple
    // of 10 asks for one empty page more.
    for (int offset = 0; offset <= (count / PageSize) * PageSize; offset += PageSize) {
        if (members) {
            VELKLinkTcpMessage0x00DD request;
            request.teamCID = teamCID;
            // The cast loses nothing: count is at most 65535, so the last offset is 65530. The
            // loop variable needs more than 16 bits, because the step to 65540 would wrap to 4 and
            // the loop would never end.
            request.queryOffset = quint16(offset);
            sendRequest(this, request);
        } else {
            VELKLinkTcpMessage0x00D9 request;
            request.queryOffset = quint16(offset);
            sendRequest(this, request);
        }
    }
}

void VELKLinkTeamsManager::queryMemberCount(const QByteArray &teamCID)
{
    VELKLinkTcpMessage0x00DC request;
    request.teamCID = teamCID;
    sendRequest(this, request);
}

// ---- answers -----------------------------------------------------------------------------

void VELKLinkTeamsManager::handleTcpMessage(QByteArray frame)
{
    dispatchReply(this, handlers, frame, user->userStatus() == VELKLinkUser::UserStatusOnLine);
}

void VELKLinkTeamsManager::msgHandling_0x80D0(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80D0 reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    const QString info = VELKLinkCommonInterface::createTeamResultDescription(out.result);
    const bool success = succeeded(out.result);
    if (success) {
        // The new team is not added by this handler; the list query brings it in through 0x80D9. A
        // listener of the result signal should not count on finding it among the user's teams yet.
        queryTeamsInfo();
    }
    emit createTeamResultChanged(success, info, text(out.teamCID), out.teamName);
}

void VELKLinkTeamsManager::msgHandling_0x80D1(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80D1 reply(frame);
    if (!reply.isValid()) {
        emit modifyTeamNameResultChanged(false, QStringLiteral("message data error"), QString(), QString());
        return;
    }
    const auto out = reply.outputParameters();
    const QString info = VELKLinkCommonInterface::modifyTeamNameResultDescription(out.result);
    const bool success = succeeded(out.result);
    if (success) {
        // Renamed before the signal, so a listener that reads the team already finds the new name.
        for (VELKLinkTeam *team : teamsWithCID(user, out.teamCID)) {
            team->setName(out.teamName);
        }
    }
    emit modifyTeamNameResultChanged(success, info, text(out.teamCID), out.teamName);
}

void VELKLinkTeamsManager::msgHandling_0x80D2(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80D2 reply(frame);
    if (!reply.isValid()) {
        emit addMemberResultChanged(false, QStringLiteral("The data of response message is error"), QString(),
                                    QString(), QString(), QString());
        return;
    }
    const auto out = reply.outputParameters();
    // Only reports the outcome: nobody is added to the team here, since members come in through
    // 0x80DD.
    emit addMemberResultChanged(
        succeeded(out.result), VELKLinkCommonInterface::invitationResultDescription(out.result),
        text(out.teamCID), out.nickname, text(out.emailAddress), text(out.phoneNumber));
}

void VELKLinkTeamsManager::msgHandling_0x80D3(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80D3 reply(frame);
    if (!reply.isValid()) {
        emit replyTeamInvitationsResultChanged(false, tr("消息错误"), false, QString(), QString());
        return;
    }
    const auto out = reply.outputParameters();
    // The low bit means joined only together with the top bit: 0x81 gives both, 0x82 success
    // alone, and a failure code such as 1 has the low bit set yet must not count as joined.
    const bool success = succeeded(out.result);
    // 129 joined, 130 rejected.
    const bool joined = success && (out.result & 0x01);
    emit replyTeamInvitationsResultChanged(
        success, VELKLinkCommonInterface::replyTeamInvitationsResultDescription(out.result), joined,
        text(out.teamCID), text(out.teamName));
}

void VELKLinkTeamsManager::msgHandling_0x80D5(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80D5 reply(frame);
    if (!reply.isValid()) {
        emit removeMemberResultChanged(false, QStringLiteral("消息有误"), QString(), QString());
        return;
    }
    const auto out = reply.outputParameters();
    const QString team = text(out.teamCID);
    const QString member = text(out.memberCID);
    if (succeeded(out.result)) {
        // The member queries only add members: without this the removed
        // member would stay in the list until the next sign-in.
        for (VELKLinkTeam *t : teamsWithCID(user, out.teamCID)) {
            t->removeMember(out.memberCID);
        }
        // The two-argument arg() fills both places in one pass, so a percent sign and digit inside
        // the member's CID would not be taken for a place to fill.
        emit removeMemberResultChanged(true, tr("成员%1被从团队%2中移除").arg(member, team), team, member);
    } else {
        emit removeMemberResultChanged(false, QString(), team, member);
    }
}

void VELKLinkTeamsManager::msgHandling_0x80D6(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80D6 reply(frame);
    if (!reply.isValid()) {
        emit leaveTeamResultChanged(false, QStringLiteral("消息错误"), QString());
        return;
    }
    const auto out = reply.outputParameters();
    const bool success = succeeded(out.result);
    if (success) {
        // Done before the signal, which for that reason carries the CID as text and no team
        // pointer.
        user->removeVelkLinkTeam(out.teamCID);
    }
    emit leaveTeamResultChanged(success, VELKLinkCommonInterface::leaveTeamResultDescriptioon(out.result),
                                text(out.teamCID));
}

void VELKLinkTeamsManager::msgHandling_0x80D7(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80D7 reply(frame);
    if (!reply.isValid()) {
        emit dissolveTeamResultChanged(false, QStringLiteral("消息错误"), QString());
        return;
    }
    const auto out = reply.outputParameters();
    const bool success = succeeded(out.result);
    if (success) {
        user->removeVelkLinkTeam(out.teamCID);
    }
    emit dissolveTeamResultChanged(
        success, VELKLinkCommonInterface::dissolveTeamResultDescription(out.result), text(out.teamCID));
}

void VELKLinkTeamsManager::msgHandling_0x80D8(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80D8 reply(frame);
    // With no teams the loading chain ends here.
    if (reply.isValid() && reply.outputParameters().numberOfTeam > 0) {
        queryPages(reply.outputParameters().numberOfTeam, QByteArray(), false);
    }
}

void VELKLinkTeamsManager::msgHandling_0x80D9(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80D9 reply(frame);
    if (reply.isValid()) {
        for (const auto &record : reply.teamBaseInfoList()) {
            // A team already held is updated in place, so its members and devices stay; only an
            // unknown CID makes a new team.
            if (VELKLinkTeam *team = firstTeamWithCID(user, record.teamCID)) {
                team->setCID(text(record.teamCID));
                team->setName(record.teamName);
            } else {
                user->addVelkLinkTeam(record.teamCID, record.teamName);
            }
        }
    }
    // Every team held so far is asked for again, page by page.
    for (VELKLinkTeam *team : user->velkLinkTeams()) {
        // This also runs after a page that could not be read. Starting with no teams, pages of 10,
        // 10 and 5 entries cause 10, 20 and 25 requests, so several 0x80DA answers for one team
        // are normal and have to be handled as updates.
        queryTeamByTeamCID(team->cid().toLatin1());
    }
}

void VELKLinkTeamsManager::msgHandling_0x80DA(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80DA reply(frame);
    // Read before the validity test, because the team CID is needed further down even when the
    // rest of the reply is not valid.
    const auto out = reply.outputParameters();
    if (reply.isValid()) {
        const auto info = reply.teamInfoOptions();
        VELKLinkTeam *team = firstTeamWithCID(user, out.teamCID);
        if (team) {
            team->setCID(text(out.teamCID));
            team->setName(info.teamName);
        } else {
            team = user->addVelkLinkTeam(out.teamCID, info.teamName);
        }
        if (team) {
            // The owner goes in first: isMine is worked out from the stored owner CID, and
            // addMember() needs it to put the owner at the front when the member pages arrive.
            team->setOwnerCID(info.ownerCID);
            team->setOwnerNickname(info.ownerNickname);
            team->setIsMine(team->ownerCID() == user->userCID());
        }
    }
    // An answer too short to name its team asks nothing further.
    if (out.teamCID.size() != CidSize) {
        return;
    }
    // Both follow-up queries depend on the CID alone, so they are also sent after an invalid reply
    // that still holds a 20-byte CID.
    queryMemberCount(out.teamCID);
    user->velkLinkDevicesManagerInstance()->queryTrmlInfo(true, out.teamCID);
}

void VELKLinkTeamsManager::msgHandling_0x80DC(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80DC reply(frame);
    // The CID comes from the answer itself and goes into each page request; a team with no members
    // asks nothing further.
    if (reply.isValid() && reply.outputParameters().numberOfMember > 0) {
        queryPages(reply.outputParameters().numberOfMember, reply.outputParameters().teamCID, true);
    }
}

void VELKLinkTeamsManager::msgHandling_0x80DD(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80DD reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    for (VELKLinkTeam *team : teamsWithCID(user, out.teamCID)) {
        for (const auto &member : out.members) {
            // Merges instead of replacing: a member already known only gets the nickname renewed,
            // so pages that arrive twice or overlap add no one twice.
            team->addMember(member.memberCID, member.nickname);
        }
    }
}

void VELKLinkTeamsManager::msgHandling_0x81D0(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x81D0 reply(frame);
    // Stricter than succeeded(): 130 has the top bit set as well but is dropped here, without any
    // signal.
    if (!reply.isValid() || reply.outputParameters().result != AccessRoleGetSuccess) {
        return;
    }
    const auto out = reply.outputParameters();
    for (VELKLinkTeam *team : teamsWithCID(user, out.teamCID)) {
        team->updateTerminalInfo(out.trmlCID, out.managerCID, out.trmlPilotCID);
    }
}

// Sends exactly one signal for each valid reply. The terminal and the member are both looked up
// before anything is written, so a failed lookup leaves the terminal unchanged. A false result can
// thus also mean that the server agreed but the user model lacks the terminal or the member.
void VELKLinkTeamsManager::msgHandling_0x81D1(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x81D1 reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    const QString info = VELKLinkCommonInterface::modifyTrmlRoleResultDescription(out.result);
    if (!succeeded(out.result)) {
        emit modifyTrmlRoleChanged(false, info, out.teamCID, out.memberCID, out.trmlCID, out.role);
        return;
    }
    VELKLinkTeam *team = nullptr;
    for (VELKLinkTeam *t : user->velkLinkTeams()) {
        if (t && t->cid() == out.teamCID) {
            team = t;
            break;
        }
    }
    VELKLinkTerminal *terminal = nullptr;
    if (team) {
        for (VELKLinkTerminal *t : team->teamDevices()) {
            if (t && t->cid() == out.trmlCID) {
                terminal = t;
                break;
            }
        }
    }
    // A team that was not found ends here too, since the terminal was then never looked for.
    if (!terminal) {
        emit modifyTrmlRoleChanged(false, tr("修改终端接入角色失败，设备获取错误"), out.teamCID,
                                   out.memberCID, out.trmlCID, out.role);
        return;
    }
    VELKLinkTeamMember *member = nullptr;
    for (VELKLinkTeamMember *m : team->teamMembers()) {
        if (m && m->memberCID() == out.memberCID) {
            member = m;
            break;
        }
    }
    if (!member) {
        emit modifyTrmlRoleChanged(false, tr("修改终端接入角色失败，成员获取错误"), out.teamCID,
                                   out.memberCID, out.trmlCID, out.role);
        return;
    }
    // Each role writes the CID together with the nickname of the member found above, so the two
    // stay in step. A role outside 2 to 4 changes nothing on the terminal and is still reported as
    // success, because the server accepted it.
    switch (out.role) {
    case 2:
        terminal->setTrmlPilotCID(member->memberCID());
        terminal->setTrmlPilotNickname(member->memberNickname());
        break;
    case 3:
        terminal->setManagerCID(member->memberCID());
        terminal->setManagerNickname(member->memberNickname());
        break;
    case 4:
        terminal->setOwnerCID(member->memberCID());
        terminal->setOwnerNickname(member->memberNickname());
        break;
    default:
        break;
    }
    emit modifyTrmlRoleChanged(true, info, out.teamCID, out.memberCID, out.trmlCID, out.role);
}
