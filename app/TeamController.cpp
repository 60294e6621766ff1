#include "TeamController.h"

#include "VELKCloud.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkMessage.h"
#include "VELKLinkTeamMessages.h"
#include "VELKLinkTeamsManager.h"
#include "VELKLinkUser.h"
#include "Validator.h"

namespace {

VELKLinkTeamsManager *teams()
{
    return VELKCloud::instance()->velkLinkUserInstance()->velkLinkTeamsManagerInstance();
}

// The refusal of a team name the cloud would not take, or null for one it
// would. The rule is said in full: a name is never cut to fit (the library
// would send only its first bytes), and a name that is too short would not
// be sent at all.
VELKResponser *refuseTeamName(const QString &trimmed)
{
    if (trimmed.isEmpty()) {
        return VELKResponser::createFailed(TeamController::tr("团队名称不能为空"), nullptr);
    }
    if (!Validator::isTeamName(trimmed)) {
        return VELKResponser::createFailed(
            TeamController::tr("团队名称长度不符合，应为%1-%2字节（一个汉字计3字节）")
                .arg(int(VELKLinkDataStruct::TeamNameMinLen))
                .arg(int(VELKLinkDataStruct::TeamNameMaxLen)),
            nullptr);
    }
    return nullptr;
}

} // namespace

TeamController::TeamController(ShellHost *host, QObject *parent) : Controller(host, parent) {}

VELKResponser *TeamController::createTeam(QString name)
{
    return createTeam(name, DefaultTimeout);
}

VELKResponser *TeamController::createTeam(QString name, int timeout)
{
    const QString trimmed = name.trimmed();
    if (VELKResponser *refused = refuseTeamName(trimmed)) {
        return refused;
    }
    return request(
        0x80D0, [=] { return teams()->createTeam(trimmed); },
        resultHandler<VELKLinkTcpMessage0x80D0>(&VELKLinkCommonInterface::createTeamResultDescription),
        timeout);
}

VELKResponser *TeamController::dissolveTeam(QByteArray teamCID)
{
    return dissolveTeam(teamCID, DefaultTimeout);
}

VELKResponser *TeamController::dissolveTeam(QByteArray teamCID, int timeout)
{
    return request(
        0x80D7, [=] { return teams()->dissolveTeam(teamCID); },
        resultHandler<VELKLinkTcpMessage0x80D7>(&VELKLinkCommonInterface::dissolveTeamResultDescription),
        timeout);
}

VELKResponser *TeamController::leaveTeam(QByteArray teamCID)
{
    return leaveTeam(teamCID, DefaultTimeout);
}

VELKResponser *TeamController::leaveTeam(QByteArray teamCID, int timeout)
{
    return request(
        0x80D6, [=] { return teams()->leaveTeam(teamCID); },
        resultHandler<VELKLinkTcpMessage0x80D6>(&VELKLinkCommonInterface::leaveTeamResultDescriptioon),
        timeout);
}

VELKResponser *TeamController::rename(QByteArray teamCID, QString name)
{
    return rename(teamCID, name, DefaultTimeout);
}

VELKResponser *TeamController::rename(QByteArray teamCID, QString name, int timeout)
{
    const QString trimmed = name.trimmed();
    if (VELKResponser *refused = refuseTeamName(trimmed)) {
        return refused;
    }
    return request(
        0x80D1, [=] { return teams()->modifyTeamName(teamCID, trimmed); },
        resultHandler<VELKLinkTcpMessage0x80D1>(&VELKLinkCommonInterface::modifyTeamNameResultDescription),
        timeout);
}

VELKResponser *TeamController::inviteMember(QByteArray teamCID, QString account)
{
    return inviteMember(teamCID, account, DefaultTimeout);
}

VELKResponser *TeamController::inviteMember(QByteArray teamCID, QString account, int timeout)
{
    if (!Validator::isEmail(account) && !Validator::isPhoneNumber(account)) {
        return VELKResponser::createFailed(tr("账号格式错误，请重新输入"), nullptr);
    }
    return request(
        0x80D2, [=] { return teams()->addTeamMember(account, teamCID); },
        resultHandler<VELKLinkTcpMessage0x80D2>(&VELKLinkCommonInterface::invitationResultDescription),
        timeout);
}

VELKResponser *TeamController::setDeviceRole(QByteArray teamCID, QByteArray memberCID, QByteArray trmlCID,
                                             quint8 role)
{
    return setDeviceRole(teamCID, memberCID, trmlCID, role, DefaultTimeout);
}

VELKResponser *TeamController::setDeviceRole(QByteArray teamCID, QByteArray memberCID, QByteArray trmlCID,
                                             quint8 role, int timeout)
{
    if (trmlCID.isEmpty()) { // a null device from QML
        return VELKResponser::createFailed(responserErrorText(Unknown), nullptr);
    }
    return request(
        0x81D1, [=] { return teams()->modifyTrmlRole(teamCID, memberCID, trmlCID, role); },
        resultHandler<VELKLinkTcpMessage0x81D1>(&VELKLinkCommonInterface::modifyTrmlRoleResultDescription),
        timeout);
}

VELKResponser *TeamController::removeMember(QByteArray teamCID, QByteArray memberCID)
{
    return removeMember(teamCID, memberCID, DefaultTimeout);
}

VELKResponser *TeamController::removeMember(QByteArray teamCID, QByteArray memberCID, int timeout)
{
    return request(
        0x80D5, [=] { return teams()->removeTeamMember(teamCID, memberCID); },
        &TeamController::onRemoveMemberReply, timeout);
}

VELKResponser *TeamController::replyTeamInvitations(VELKLinkMessage *message, quint8 type)
{
    return replyTeamInvitations(message, type, DefaultTimeout);
}

VELKResponser *TeamController::replyTeamInvitations(VELKLinkMessage *message, quint8 type, int timeout)
{
    if (!message) { // the notice is gone, or QML passed nothing
        return VELKResponser::createFailed(responserErrorText(Unknown), nullptr);
    }
    return request(
        0x80D3, [=] { return teams()->replyTeamInvitations(message, type); },
        &TeamController::onInvitationReply, timeout);
}

void TeamController::onRemoveMemberReply(VELKResponser *responser, const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80D5 reply(frame);
    if (!reply.isValid()) {
        respondError(responser, ParseFailed);
        return;
    }
    const bool removed = (reply.outputParameters().result & 0x80) != 0;
    responser->response(removed, removed ? tr("成员移除成功") : tr("成员移除失败"), QVariant());
}

// Only 129 (joined) is success; 130 (the invitation was rejected, the usual
// answer to a rejection) arrives as an error. Both carry the team's name.
void TeamController::onInvitationReply(VELKResponser *responser, const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80D3 reply(frame);
    if (!reply.isValid()) {
        respondError(responser, ParseFailed);
        return;
    }
    const auto output = reply.outputParameters();
    const QString text = VELKLinkCommonInterface::replyTeamInvitationsResultDescription(output.result);
    const QString teamName = QString::fromUtf8(output.teamName);
    if ((output.result & 0x81) == 0x81) {
        responser->responseSuccess(VELKResponseSuccess(text, teamName));
    } else {
        responser->responseError(VELKResponseError(text, teamName));
    }
}
