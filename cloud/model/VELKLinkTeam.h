#pragma once

#include "velkcloud_export.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

class VELKLinkTerminal;

// One member of a team: user CID and nickname. Only VELKLinkTeam writes them.
class VELKCLOUD_EXPORT VELKLinkTeamMember : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString cid READ memberCID NOTIFY cidChanged)
    Q_PROPERTY(QString nickname READ memberNickname NOTIFY nicknameChanged)
public:
    explicit VELKLinkTeamMember(QObject *parent = nullptr);
    ~VELKLinkTeamMember() override;

    QString memberCID() const { return _cid; }
    QString memberNickname() const { return _nickname; }
    void refreshInfo();

signals:
    void cidChanged();
    void nicknameChanged();

private:
    friend class VELKLinkTeam;
    QString _cid;
    QString _nickname;
};

// One team of the signed-in user: name, owner, members and the team's own
// terminal objects (separate from the personal ones). Talks to no network;
// the user model, the teams manager, the terminals manager and the inbox
// notices fill it. GUI thread only.
//
// Devices: online terminals gather at the front (most recently connected
// first), offline ones at the back. Members: a member added while its CID is
// the owner's goes to the front, every other to the back. Terminals and
// members are children of the team. A terminal taken out with
// removeTerminal() leaves the list with deviceRemoved()/devicesChanged(),
// then gets its unbundled() signal and is deleted later: hold it through
// QPointer.
class VELKCLOUD_EXPORT VELKLinkTeam : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString cid READ cid NOTIFY cidChanged)
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString ownerCID READ ownerCID NOTIFY ownerCIDChanged)
    Q_PROPERTY(QString ownerNickname READ ownerNickname NOTIFY ownerNicknameChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList members READ members NOTIFY membersChanged)
    Q_PROPERTY(bool isMine READ isMine NOTIFY isMineChanged)
public:
    explicit VELKLinkTeam(QObject *parent = nullptr);
    ~VELKLinkTeam() override;

    // The stored CID without white space at either end.
    QString cid() const;
    QString name() const { return _name; }
    QString ownerCID() const { return _ownerCID; }
    QString ownerNickname() const { return _ownerNickname; }
    QVariantList devices() const { return _devices; }
    QVariantList members() const { return _members; }
    QList<VELKLinkTerminal *> teamDevices() const;
    QList<VELKLinkTeamMember *> teamMembers() const;
    bool isMine() const { return _isMine; }

    // Store and notify, also when the value is unchanged.
    void setCID(QString cid);
    void setName(QString name);
    void setOwnerCID(QString ownerCID);
    void setOwnerNickname(QString ownerNickname);
    void setIsMine(bool isMine);

    VELKLinkTerminal *getTerminalByCID(QByteArray trmlCID) const;
    void addTerminal(QByteArray trmlCID, QString remark);
    void removeTerminal(QByteArray trmlCID);
    void addMember(QByteArray memberCID, QString nickname);
    void removeMember(QByteArray memberCID);
    // Applies an access-role answer: manager and pilot of the terminal, with
    // their nicknames from the members. An empty pilot clears the pilot's
    // nickname too.
    void updateTerminalInfo(QByteArray trmlCID, QByteArray managerCID, QByteArray pilotCID);

signals:
    void nameChanged();
    void cidChanged();
    void ownerCIDChanged();
    void ownerNicknameChanged();
    void devicesChanged();
    void membersChanged();
    void isMineChanged();
    // userCID: the new pilot's user CID.
    void trmlPilotCIDChanged(QByteArray trmlCID, QByteArray oldCID, QByteArray userCID);
    void deviceAdded(QByteArray trmlCID);
    void deviceRemoved(QByteArray trmlCID);

private slots:
    void deviceOnlineStatusChanged();

private:
    QString _name;
    QString _cid;
    QString _ownerCID;
    QString _ownerNickname;
    QVariantList _devices;
    QVariantList _members;
    bool _isMine = false;
};

Q_DECLARE_METATYPE(VELKLinkTeam *)
Q_DECLARE_METATYPE(VELKLinkTeamMember *)
