#pragma once

#include "velkcloud_export.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

class VELKLinkUser;
class VELKLinkMessage;

// Sends the team requests, handles their answers and keeps the signed-in
// user's teams in step with the service: after sign-in (and after every team
// created) it walks team count -> list pages -> each team's information ->
// member count -> member pages, and asks for the roles on each team terminal.
// User actions return the serial of the frame that carries them (0: nothing
// was sent) and end in one result signal each. GUI thread only; no time-outs,
// no retries, no state beyond the owning user.
//
// Answers are applied only while the user is signed in, so that answers
// still in flight at sign-out do not bring the previous account's teams back.
class VELKCLOUD_EXPORT VELKLinkTeamsManager : public QObject
{
    Q_OBJECT
public:
    VELKLinkTeamsManager(VELKLinkUser *user, QObject *parent = nullptr);
    ~VELKLinkTeamsManager() override;

    Q_INVOKABLE void queryTeamsInfo();
    // A name whose UTF-8 form is shorter than 2 bytes is refused (serial 0,
    // failure signal with "团队名称指定长度有误"); longer than 24 bytes is cut at
    // a character boundary.
    Q_INVOKABLE ushort createTeam(QString teamName);
    Q_INVOKABLE ushort dissolveTeam(QByteArray teamCID);
    Q_INVOKABLE ushort leaveTeam(QByteArray teamCID);
    Q_INVOKABLE ushort modifyTeamName(QByteArray cid, QString name);
    Q_INVOKABLE ushort removeTeamMember(QByteArray teamCID, QByteArray memberCID);
    Q_INVOKABLE ushort addTeamMember(QString account, QByteArray teamCID);
    Q_INVOKABLE void queryTrmlRole(QByteArray teamCID, QByteArray trmlCID);
    // role: 1 observer, 2 pilot, 3 manager, 4 owner.
    Q_INVOKABLE ushort modifyTrmlRole(QByteArray teamCID, QByteArray memberCID, QByteArray trmlCID,
                                      unsigned char role);
    // type: 1 reject, 129 agree. A null message sends nothing and returns 0.
    Q_INVOKABLE ushort replyTeamInvitations(VELKLinkMessage *msg, unsigned char type);
    Q_INVOKABLE void queryTeamByTeamCID(QByteArray teamCID);

    // The answer to an invitation by inbox message id, for callers that hold
    // the id rather than the message object.
    ushort replyTeamInvitationById(quint64 messageID, unsigned char type);

signals:
    void createTeamResultChanged(bool success, QString info, QString teamCID, QString teamName);
    void dissolveTeamResultChanged(bool success, QString info, QString teamCID);
    void leaveTeamResultChanged(bool success, QString info, QString teamCID);
    void modifyTeamNameResultChanged(bool success, QString info, QString teamCID, QString teamName);
    void removeMemberResultChanged(bool success, QString info, QString teamCID, QString memberCID);
    void addMemberResultChanged(bool success, QString info, QString teamCID, QString nickname, QString email,
                                QString mobileNumber);
    void modifyTrmlRoleChanged(bool success, QString info, QString teamCID, QString memberCID,
                               QString trmlCID, unsigned char role);
    void replyTeamInvitationsResultChanged(bool success, QString info, bool joined, QString teamCID,
                                           QString teamName);
    void invokeSendTcpMessage(QByteArray msg);

private:
    using Handler = void (VELKLinkTeamsManager::*)(const QByteArray &);
    void handleTcpMessage(QByteArray frame);
    void queryPages(quint16 count, const QByteArray &teamCID, bool members);
    void queryMemberCount(const QByteArray &teamCID);

    void msgHandling_0x80D0(const QByteArray &frame);
    void msgHandling_0x80D1(const QByteArray &frame);
    void msgHandling_0x80D2(const QByteArray &frame);
    void msgHandling_0x80D3(const QByteArray &frame);
    void msgHandling_0x80D5(const QByteArray &frame);
    void msgHandling_0x80D6(const QByteArray &frame);
    void msgHandling_0x80D7(const QByteArray &frame);
    void msgHandling_0x80D8(const QByteArray &frame);
    void msgHandling_0x80D9(const QByteArray &frame);
    void msgHandling_0x80DA(const QByteArray &frame);
    void msgHandling_0x80DC(const QByteArray &frame);
    void msgHandling_0x80DD(const QByteArray &frame);
    void msgHandling_0x81D0(const QByteArray &frame);
    void msgHandling_0x81D1(const QByteArray &frame);

    VELKLinkUser *user = nullptr;
    QMap<quint16, Handler> handlers;
};
