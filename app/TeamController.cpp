#include "TeamController.h"

#include "VELKCloud.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkMessage.h"
#include "VELKLinkTeamMessages.h"
#include "VELKLinkMessageManager.h"
#include "VELKLinkTeam.h"
#include "VELKLinkTeamsManager.h"
#include "VELKLinkUser.h"
#include "Validator.h"

#include <QPointer>
#include <QTimer>

namespace {

// Results of the answer to an invitation (0x80D3).
constexpr quint8 ReplyTeamGone = 1;
constexpr quint8 ReplyInvitationInvalid = 4;
constexpr quint8 ReplyJoined = 129;
constexpr quint8 ReplyRejected = 130;
// The cloud's word for a team action with nothing to act on: no such team
// of the user's (dissolve), the user in no such team (leave), no such
// member (remove).
constexpr quint8 NothingToActOn = 1;
constexpr quint8 Done = 129;
// States of an invitation in its notice (the content's result).
constexpr quint8 InvitationJoined = 1;
constexpr quint8 InvitationRefused = 2;
constexpr quint8 InvitationWithdrawn = 3;

VELKLinkUser *user()
{
    return VELKCloud::instance()->velkLinkUserInstance();
}

VELKLinkTeamsManager *teams()
{
    return user()->velkLinkTeamsManagerInstance();
}

QByteArray messageIdBytes(quint64 id)
{
    QByteArray bytes(8, '\0');
    for (int i = 7; i >= 0; --i, id >>= 8) {
        bytes[i] = char(id & 0xFF);
    }
    return bytes;
}

// A team action asked for again while an earlier one of it was awaited
// (its time ran out, or it was asked again before its answer came), and the
// cloud now finds nothing to act on. The earlier request's answer would
// have come first: it was lost, and the cloud's state is what it did. The
// user's model follows it (`drop`), and the request is told as done.
// Otherwise the reply is told as it stands.
template<typename Reply>
Controller::Handler repeatableHandler(bool repeats, QString (*describe)(uchar), std::function<void()> drop,
                                      std::function<QString(bool)> text = nullptr)
{
    return [=](VELKResponser *responser, const QByteArray &frame) {
        const Reply reply(frame);
        if (!reply.isValid()) {
            respondError(responser, ParseFailed);
            return;
        }
        quint8 result = reply.outputParameters().result;
        if (repeats && result == NothingToActOn) {
            drop();
            result = Done;
        }
        const bool done = (result & 0x80) != 0;
        responser->response(done, text ? text(done) : describe(result), QVariant());
    };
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
        0x80D0, [=] { return teams()->createTeam(trimmed); }, &TeamController::onCreateTeamReply, timeout,
        trimmed.toUtf8());
}

// The data of a success is the new team's CID, so that the view can show
// that team once the team list brings it.
void TeamController::onCreateTeamReply(VELKResponser *responser, const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80D0 reply(frame);
    if (!reply.isValid()) {
        respondError(responser, ParseFailed);
        return;
    }
    const auto out = reply.outputParameters();
    const bool created = (out.result & 0x80) != 0;
    responser->response(created, VELKLinkCommonInterface::createTeamResultDescription(out.result),
                        created ? QVariant(QString::fromUtf8(out.teamCID)) : QVariant());
}

VELKResponser *TeamController::dissolveTeam(QByteArray teamCID)
{
    return dissolveTeam(teamCID, DefaultTimeout);
}

VELKResponser *TeamController::dissolveTeam(QByteArray teamCID, int timeout)
{
    constexpr quint16 ReplyId = 0x80D7;
    return request(
        ReplyId, [=] { return teams()->dissolveTeam(teamCID); },
        repeatableHandler<VELKLinkTcpMessage0x80D7>(awaitedWithIntent(ReplyId, teamCID) > 0,
                                                    &VELKLinkCommonInterface::dissolveTeamResultDescription,
                                                    [teamCID] { user()->removeVelkLinkTeam(teamCID); }),
        timeout, teamCID);
}

VELKResponser *TeamController::leaveTeam(QByteArray teamCID)
{
    return leaveTeam(teamCID, DefaultTimeout);
}

VELKResponser *TeamController::leaveTeam(QByteArray teamCID, int timeout)
{
    constexpr quint16 ReplyId = 0x80D6;
    return request(
        ReplyId, [=] { return teams()->leaveTeam(teamCID); },
        repeatableHandler<VELKLinkTcpMessage0x80D6>(awaitedWithIntent(ReplyId, teamCID) > 0,
                                                    &VELKLinkCommonInterface::leaveTeamResultDescriptioon,
                                                    [teamCID] { user()->removeVelkLinkTeam(teamCID); }),
        timeout, teamCID);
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
        timeout, teamCID + account.trimmed().toUtf8());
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
    constexpr quint16 ReplyId = 0x80D5;
    const QByteArray intent = teamCID + memberCID;
    return request(
        ReplyId, [=] { return teams()->removeTeamMember(teamCID, memberCID); },
        repeatableHandler<VELKLinkTcpMessage0x80D5>(
            awaitedWithIntent(ReplyId, intent) > 0, nullptr,
            [teamCID, memberCID] {
                if (VELKLinkTeam *team = user()->getVelkLinkTeamByTeamCID(teamCID)) {
                    team->removeMember(memberCID);
                }
            },
            [](bool removed) { return removed ? tr("成员移除成功") : tr("成员移除失败"); }),
        timeout, intent);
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
    const QPointer<VELKLinkMessage> invitation(message);
    // An invitation is answered once: a second answer, whichever, asks what
    // became of it.
    return request(
        0x80D3, [=] { return teams()->replyTeamInvitations(message, type); },
        [invitation, type, timeout](VELKResponser *responser, const QByteArray &frame) {
            onInvitationReply(responser, frame, invitation, type, timeout);
        },
        timeout, messageIdBytes(message->messageID()));
}

// Success is the answer that was asked for: 129 (joined) to an acceptance,
// 130 (refused) to a refusal, which is how the cloud confirms it; any other
// result is an error. Both carry the team's name.
//
// An invitation that has had its answer (joined, refused), or that the cloud
// says can no longer be answered (the team is gone, the invitation is no
// longer valid), shows that state from now on, as the cloud's notice does at
// the next sign-in: its text says what became of it and it offers no
// answer any more. A refusal that may pass (the team full, the user in too
// many teams) leaves it open.
//
// "No such invitation" is also the cloud's answer to an answer that came
// after the invitation was used up: by an earlier answer of this program
// whose reply came first (or came after its time ran out, or never came)
// or by the user elsewhere. That says nothing new: the invitation keeps the
// answer it had, and one asked for again is told as the cloud holds it. An
// acceptance whose first reply was lost is known by the team, which the
// user's team list holds by now. When nothing this program knows says
// what became of it, the cloud's notice of it, read again, does.
void TeamController::onInvitationReply(VELKResponser *responser, const QByteArray &frame,
                                       const QPointer<VELKLinkMessage> &invitation, quint8 operation, int timeout)
{
    const VELKLinkTcpMessage0x80D3 reply(frame);
    if (!reply.isValid()) {
        respondError(responser, ParseFailed);
        return;
    }
    const auto output = reply.outputParameters();
    quint8 result = output.result;
    QString teamName = QString::fromUtf8(output.teamName);
    if (invitation && invitation->messageType() == VELKLinkDataStruct::MessageTypeNotcieTeamInvitation) {
        auto content = invitation->messageContent0x0101();
        // A reply that names no team (the invitation is gone) is about the
        // notice's.
        if (teamName.isEmpty()) {
            teamName = content.teamName;
        }
        if (result == ReplyInvitationInvalid) {
            const bool member = user()->getVelkLinkTeamByTeamCID(content.teamCID) != nullptr;
            if (content.result == InvitationJoined || (content.result == 0 && member)) {
                result = ReplyJoined;
            } else if (content.result == InvitationRefused) {
                result = ReplyRejected;
            } else if (content.result == 0) {
                askTheInbox(responser, invitation, operation, teamName, timeout);
                return;
            }
        }
        quint8 state = 0;
        switch (result) {
        case ReplyJoined:
            state = InvitationJoined;
            break;
        case ReplyRejected:
            state = InvitationRefused;
            break;
        case ReplyTeamGone:
        case ReplyInvitationInvalid:
            // The answer it had stands.
            if (content.result != InvitationJoined && content.result != InvitationRefused) {
                state = InvitationWithdrawn;
            }
            break;
        default:
            break;
        }
        if (state != 0) {
            content.result = state;
            invitation->setSubmitted(true);
            invitation->setMessageContent0x0101(content, false);
        }
    }
    tellInvitationAnswer(responser, result, operation, teamName);
}

// The cloud takes no answer to an invitation of which this program knows no
// outcome: the cloud's notice of it says what became of it (joined, refused
// or withdrawn). Its content is asked for again, and the request answered
// when it comes; without it in time, the invitation can no longer be
// answered, and says so.
void TeamController::askTheInbox(VELKResponser *responser, const QPointer<VELKLinkMessage> &invitation,
                                 quint8 operation, const QString &teamName, int timeout)
{
    auto *wait = new QObject(responser); // ends with the request's result
    auto *timer = new QTimer(wait);
    timer->setSingleShot(true);
    timer->setInterval(qMax(0, timeout));
    const auto decide = [=] {
        if (!wait->property("decided").toBool()) {
            wait->setProperty("decided", true);
            wait->deleteLater();
            quint8 result = ReplyInvitationInvalid;
            if (invitation) {
                auto content = invitation->messageContent0x0101();
                if (content.result == InvitationJoined) {
                    result = ReplyJoined;
                } else if (content.result == InvitationRefused) {
                    result = ReplyRejected;
                } else if (content.result != InvitationWithdrawn) {
                    content.result = InvitationWithdrawn;
                    invitation->setMessageContent0x0101(content, false);
                }
                invitation->setSubmitted(true);
            }
            tellInvitationAnswer(responser, result, operation, teamName);
        }
    };
    connect(invitation.data(), &VELKLinkMessage::messageBodyChanged, wait, decide);
    connect(timer, &QTimer::timeout, wait, decide);
    timer->start();
    user()->velkLinkMessageManagerInstance()->requestMessageContent(
        invitation->messageID(), VELKLinkDataStruct::MessageTypeNotcieTeamInvitation);
}

void TeamController::tellInvitationAnswer(VELKResponser *responser, quint8 result, quint8 operation,
                                          const QString &teamName)
{
    const QString text = VELKLinkCommonInterface::replyTeamInvitationsResultDescription(result);
    const bool answered =
        (operation == VELKLinkDataStruct::TeamInvitationReplyOperationAgress && result == ReplyJoined) ||
        (operation == VELKLinkDataStruct::TeamInvitationReplyOperationRejection && result == ReplyRejected);
    if (answered) {
        responser->responseSuccess(VELKResponseSuccess(text, teamName));
    } else {
        responser->responseError(VELKResponseError(text, teamName));
    }
}
