#pragma once

#include "velkcloud_export.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

class VELKLinkUserManager;
class VELKLinkTerminalsManager;
class VELKLinkTeamsManager;
class VELKLinkMessageManager;
class VELKLinkDataTransmissionManager;
class VELKLinkVideoDataProvider;
class VELKLinkMavlinkDataProvider;
class VELKLinkMessageFilter;
class VELKLinkTerminal;
class VELKLinkTeam;
class VELKLinkMessage;

// The signed-in user: profile, status, personal terminals, teams and inbox,
// and the owner of the managers that keep them current. One per process,
// created by VELKCloud::velkLinkUserInstance(); everything lives in the GUI
// thread.
//
// Model objects the library takes out of the model (an unbound terminal, the
// terminals dropped at sign-out) first leave the list with its change
// signals, then get their own unbundled() signal and are deleted with
// deleteLater(): hold them through QPointer.
//
// Sign-out (status 0 or 3) clears every piece of account state: profile,
// counters, devices, teams and the inbox lists, so that the next account
// signed in sees nothing of the previous one.
class VELKCLOUD_EXPORT VELKLinkUser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString nickname READ nickname NOTIFY nicknameChanged)
    Q_PROPERTY(QString mobileNumber READ mobileNumber NOTIFY mobileNumberChanged)
    Q_PROPERTY(QString emailAddress READ emailAddress NOTIFY emailAddressChanged)
    Q_PROPERTY(QString userCID READ userCID NOTIFY userCIDChanged)
    Q_PROPERTY(ushort numberOfTrml READ numberOfTrml NOTIFY numberOfTrmlChanged)
    Q_PROPERTY(ushort numberOfCreatedTeam READ numberOfCreatedTeam NOTIFY numberOfCreatedTeamChanged)
    Q_PROPERTY(ushort numberOfJoinedTeam READ numberOfJoinedTeam NOTIFY numberOfJoinedTeamChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QVariantList transportableDevice READ transportableDevice NOTIFY transportableDeviceChanged)
    Q_PROPERTY(QVariantList observableDevice READ observableDevice NOTIFY observableDeviceChanged)
    Q_PROPERTY(QVariantList teams READ teams NOTIFY teamsChanged)
    Q_PROPERTY(QVariantList messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(int userStatus READ userStatus NOTIFY userStatusChanged)
    Q_PROPERTY(QVariantList filteredMessages READ filteredMessages NOTIFY filteredMessagesChanged)
    Q_PROPERTY(bool teamInitDone READ teamInitDone NOTIFY teamInitializeDone)
public:
    enum UserStatus
    {
        UserStatusOffLine = 0,
        UserStatusIsLoggingIn = 1,
        UserStatusOnLine = 2,
        UserStatusRepeatLogin = 3,
        UserStatusError = -1
    };
    Q_ENUM(UserStatus)

    explicit VELKLinkUser(QObject *parent = nullptr);
    ~VELKLinkUser() override;

    VELKLinkUserManager *velkLinkUserManagerInstance() const { return userManager; }
    VELKLinkTerminalsManager *velkLinkDevicesManagerInstance() const { return terminalsManager; }
    VELKLinkTeamsManager *velkLinkTeamsManagerInstance() const { return teamsManager; }
    VELKLinkMessageManager *velkLinkMessageManagerInstance() const { return messageManager; }
    VELKLinkDataTransmissionManager *velkLinkDataTransmissionManagerInstance() const
    {
        return dataTransmissionManager;
    }
    VELKLinkVideoDataProvider *velkLinkVideoDataProviderInstance() const { return videoDataProvider; }
    VELKLinkMavlinkDataProvider *velkLinkMavlinkDataProviderInstance() const { return mavlinkDataProvider; }
    VELKLinkMessageFilter *velkLinkMessageFilterInstance() const { return messageFuncFilter; }

    QString nickname() const { return _nickname; }
    QString mobileNumber() const { return _mobileNumber; }
    QString emailAddress() const { return _emailAddress; }
    QString userCID() const { return _userCID; }
    // Assign and notify, also when the value is unchanged.
    void setNickname(QString nickname);
    void setMobileNumber(QString mobileNumber);
    void setEmailAddress(QString emailAddress);
    void setUserCID(QString userCID);
    void clearUserInfo();

    int userStatus() const { return _userStatus; }
    // 2 (re)starts the profile, terminal and team queries; 0 and 3 clear the account.
    void setUserStatus(int status);

    ushort numberOfTrml() const { return _numberOfTrml; }
    ushort numberOfCreatedTeam() const { return _numberOfCreatedTeam; }
    ushort numberOfJoinedTeam() const { return _numberOfJoinedTeam; }
    ushort numberOfInitializeTeam() const { return _numberOfInitializeTeam; }
    void setNumberOfInitializeTeam(const ushort &n);
    bool teamInitDone() const { return _initializedTeamCount >= _numberOfInitializeTeam; }

    QVariantList devices() const { return _devices; }
    QVariantList teams() const { return _teams; }
    QVariantList messages() const { return _messages; }
    QVariantList filteredMessages() const { return _filteredMessages; }
    QVariantList observableDevice() const;
    QVariantList transportableDevice() const;

    QList<VELKLinkTerminal *> velkLinkDevices(bool team = false, QByteArray teamCID = QByteArray()) const;
    QList<VELKLinkTeam *> velkLinkTeams() const;
    QList<VELKLinkMessage *> velkLinkMessages() const;
    // Teams first, then the personal list; null when absent.
    VELKLinkTerminal *getVelkLinkTerminalByCID(QByteArray cid) const;
    // Every terminal object with this CID: the personal one, then those of the teams.
    QList<VELKLinkTerminal *> terminalsByCID(const QByteArray &cid) const;
    VELKLinkTeam *getVelkLinkTeamByTeamCID(QByteArray teamCID) const;

    void addTerminal(QByteArray cid, QString remark, bool team, QByteArray teamCID);
    void removeTerminal(QByteArray cid);
    // Reach every terminal object with the CID.
    void updateTerminalInfo(QByteArray cid, QString brand, QString model, QString remark, uchar numOfChannel);
    void updateTerminalSDCardInfo(QByteArray cid, quint64 capacity, quint64 remaining);
    void clearDevices();
    // The held team with this CID, or a new one appended to the list.
    VELKLinkTeam *addVelkLinkTeam(QByteArray teamCID, QString name);
    // Takes the team out of the list; it stays a child of the user.
    void removeVelkLinkTeam(QByteArray teamCID);
    void clearTeams();

    // The message known under messageID, or a new one (then newMessage and
    // messagesChanged(true)); a newer message goes to the front of the list.
    VELKLinkMessage *addVelkLinkMessage(quint64 timestamp, quint64 messageID, ushort messageType,
                                        uchar messagePriority, bool read);
    VELKLinkMessage *addPushVelkLinkMessage(quint64 timestamp, quint64 messageID, ushort messageType,
                                            uchar messagePriority, bool read);
    void beginUpdateLinkMessage();
    void endUpdateLinkMessage(bool pushed);

signals:
    void nicknameChanged();
    void mobileNumberChanged();
    void emailAddressChanged();
    void userCIDChanged();
    void userStatusChanged();
    void devicesChanged();
    void teamsChanged();
    void beforeMessagesChanged();
    void messagesChanged(bool pushed);
    void beforeFilteredMessagesChanged();
    void filteredMessagesChanged(bool force, bool push);
    void filteredMessagesNoDataChanged();
    void numberOfTrmlChanged();
    void numberOfCreatedTeamChanged();
    void numberOfJoinedTeamChanged();
    void observableDeviceChanged(QByteArray cid, bool removed);
    void transportableDeviceChanged(QByteArray cid, bool removed);
    void nextQueryEnabledChanged(bool nextQueryEnabled);
    void teamInitializeDone();
    void newMessage(VELKLinkMessage *message);
    void teamAdded(VELKLinkTeam *team);

private slots:
    void personalDeviceOnlineStatusChanged();
    void cameraStateChanged(QByteArray trmlCID, uchar cameraChannel, uchar cameraState);
    void cameraVideoQualityChanged(QByteArray trmlCID, uchar cameraChannel, uchar videoQuality);
    void cameraRecordingQualityChanged(QByteArray trmlCID, uchar cameraChannel, uchar recodingFormat,
                                       uchar recordingQuality, uchar recodingChangeReason);
    void cameraVideoTransmissionSetChanged(bool success, QString info, QByteArray trmlCID,
                                           uchar cameraChannel, bool record, uchar videoQuality);

    void teamDeviceAdded(QByteArray cid);
    void teamDeviceRemoved(QByteArray cid);

    void onNewMessage(VELKLinkMessage *message);
    void onTeamAdded(VELKLinkTeam *team);
    void messageBodyChanged(VELKLinkMessage *message, bool push, bool refresh);

private:
    friend class VELKLinkUserManager;
    // Offers a message to the inbox filter; true when it entered filteredMessages.
    bool messageFilter(VELKLinkMessage *message);
    void messageFilterInit();
    void teamOwnerUpdated();
    void teamPilotChanged(QByteArray trmlCID, QByteArray oldCID, QByteArray userCID);
    void connectToDataTransmission();
    void clearAccount();
    // Terminals held by teams; empty until the team model exists.
    QList<VELKLinkTerminal *> teamTerminals() const;
    static void retire(VELKLinkTerminal *terminal);

    VELKLinkUserManager *userManager = nullptr;
    VELKLinkTerminalsManager *terminalsManager = nullptr;
    VELKLinkTeamsManager *teamsManager = nullptr;
    VELKLinkMessageManager *messageManager = nullptr;
    VELKLinkDataTransmissionManager *dataTransmissionManager = nullptr;
    VELKLinkVideoDataProvider *videoDataProvider = nullptr;
    // Lives in the UDP link's thread.
    VELKLinkMavlinkDataProvider *mavlinkDataProvider = nullptr;
    VELKLinkMessageFilter *messageFuncFilter = nullptr;
    QString _nickname;
    QString _mobileNumber;
    QString _emailAddress;
    QString _userCID;
    int _userStatus = UserStatusOffLine;
    QVariantList _devices;
    QVariantList _teams;
    QVariantList _messages;
    ushort _numberOfTrml = 0;
    ushort _numberOfCreatedTeam = 0;
    ushort _numberOfJoinedTeam = 0;
    QVariantList _filteredMessages;
    ushort _numberOfInitializeTeam = 0;
    ushort _initializedTeamCount = 0;
    QSet<quint64> _acceptedMessageIDs;
    QList<VELKLinkMessage *> _pendingMessages;
};
