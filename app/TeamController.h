#pragma once

#include "Controller.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

class VELKLinkMessage;
class VELKResponser;

// QML singleton "TeamController" of "View.Controller": creates, renames,
// dissolves and leaves teams, invites and removes members, sets a member's
// role on a team terminal and answers an invitation. Each method returns a
// VELKResponser; the overloads without a timeout wait 15 s. The library's
// team model follows the same replies itself; this class keeps no team
// state. GUI thread.
class TeamController : public Controller
{
    Q_OBJECT
public:
    explicit TeamController(ShellHost *host, QObject *parent = nullptr);

    // Success carries the new team's CID as its data.
    Q_INVOKABLE VELKResponser *createTeam(QString name);
    Q_INVOKABLE VELKResponser *createTeam(QString name, int timeout);
    Q_INVOKABLE VELKResponser *dissolveTeam(QByteArray teamCID);
    Q_INVOKABLE VELKResponser *dissolveTeam(QByteArray teamCID, int timeout);
    Q_INVOKABLE VELKResponser *leaveTeam(QByteArray teamCID);
    Q_INVOKABLE VELKResponser *leaveTeam(QByteArray teamCID, int timeout);
    Q_INVOKABLE VELKResponser *rename(QByteArray teamCID, QString name);
    Q_INVOKABLE VELKResponser *rename(QByteArray teamCID, QString name, int timeout);
    // account: an e-mail address or a mainland mobile number.
    Q_INVOKABLE VELKResponser *inviteMember(QByteArray teamCID, QString account);
    Q_INVOKABLE VELKResponser *inviteMember(QByteArray teamCID, QString account, int timeout);
    // role: 1 observer, 2 pilot, 3 manager, 4 owner.
    Q_INVOKABLE VELKResponser *setDeviceRole(QByteArray teamCID, QByteArray memberCID, QByteArray trmlCID,
                                             quint8 role);
    Q_INVOKABLE VELKResponser *setDeviceRole(QByteArray teamCID, QByteArray memberCID, QByteArray trmlCID,
                                             quint8 role, int timeout);
    Q_INVOKABLE VELKResponser *removeMember(QByteArray teamCID, QByteArray memberCID);
    Q_INVOKABLE VELKResponser *removeMember(QByteArray teamCID, QByteArray memberCID, int timeout);
    // type: 129 accept, 1 reject. Joining succeeds; the data is the team's
    // name either way.
    Q_INVOKABLE VELKResponser *replyTeamInvitations(VELKLinkMessage *message, quint8 type);
    Q_INVOKABLE VELKResponser *replyTeamInvitations(VELKLinkMessage *message, quint8 type, int timeout);

private:
    static void onCreateTeamReply(VELKResponser *responser, const QByteArray &frame);
    // operation: the answer asked for (TeamInvitationReplyOperation...);
    // timeout: how long the cloud's notice is waited for, read again.
    static void onInvitationReply(VELKResponser *responser, const QByteArray &frame,
                                  const QPointer<VELKLinkMessage> &invitation, quint8 operation, int timeout);
    static void askTheInbox(VELKResponser *responser, const QPointer<VELKLinkMessage> &invitation,
                            quint8 operation, const QString &teamName, int timeout);
    static void tellInvitationAnswer(VELKResponser *responser, quint8 result, quint8 operation,
                                     const QString &teamName);
};
