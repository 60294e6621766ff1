/*
 * Keeps the account's model in memory and turns what the managers report into changes of that
 * model and signals. One terminal may exist as several objects with the same CID, a personal one
 * and others held by teams, so updates go to every match. setUserStatus drives the life cycle:
 * status 2 starts the queries that fill the model, 0 and 3 empty it. A message enters the inbox
 * list, waits in a pending list and moves on to the filtered list once the filter accepts it.
 * Device and team lists change before their change signals go out, and deletion of model objects
 * is left to deleteLater().
 */
#include "VELKLinkUser.h"

#include <algorithm>

#include "VELKLinkCamera.h"
#include "VELKLinkMessage.h"
#include "VELKLinkMessageFilter.h"
#include "VELKLinkMessageManager.h"
#include "VELKLinkTeam.h"
#include "VELKLinkTeamsManager.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkTerminalsManager.h"
#include "VELKLinkUserManager.h"

#include "VELKLinkDataTransmissionManager.h"
#include "VELKLinkMavlinkDataProvider.h"
#include "VELKLinkVideoDataProvider.h"

namespace {

// Gives null when the variant holds no terminal pointer; sameCID and retire both accept that null.
VELKLinkTerminal *terminalOf(const QVariant &v)
{
    return v.value<VELKLinkTerminal *>();
}

// A CID given as bytes against the text a model object holds (the bytes read as UTF-8).
bool sameCID(const VELKLinkTerminal *terminal, const QByteArray &cid)
{
    return terminal && terminal->cid() == QString::fromUtf8(cid);
}

} // namespace

VELKLinkUser::VELKLinkUser(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<VELKLinkTerminal *>();
    // The managers get this user both to work on and as QObject parent, so they are deleted with
    // its children, after the destructor body has run.
    userManager = new VELKLinkUserManager(this, this);
    terminalsManager = new VELKLinkTerminalsManager(this, this);
    teamsManager = new VELKLinkTeamsManager(this, this);
    messageManager = new VELKLinkMessageManager(this, this);
    dataTransmissionManager = new VELKLinkDataTransmissionManager(this, this);
    // Created without a parent, so the destructor has to delete it explicitly.
    videoDataProvider = new VELKLinkVideoDataProvider();
    videoDataProvider->start(QThread::InheritPriority);
    // Also without a parent: Qt does not let an object with a parent move to another thread, and
    // this one lives in the UDP link's thread.
    mavlinkDataProvider = new VELKLinkMavlinkDataProvider();
    connect(dataTransmissionManager, &VELKLinkDataTransmissionManager::videoQualityChanged, this,
            &VELKLinkUser::cameraVideoQualityChanged);
    connect(dataTransmissionManager, &VELKLinkDataTransmissionManager::recordingStatusChanged, this,
            &VELKLinkUser::cameraRecordingQualityChanged);
    connect(dataTransmissionManager, &VELKLinkDataTransmissionManager::trmlVideoTransmissionSetChanged, this,
            &VELKLinkUser::cameraVideoTransmissionSetChanged);
    // Has to exist before the first message is filtered, since messageFilter uses it without a
    // null check.
    messageFuncFilter = new VELKLinkMessageFuncFilter(VELKLinkMessageFuncFilter::userRules(this), this);
    messageFilterInit();
}

VELKLinkUser::~VELKLinkUser()
{
    delete videoDataProvider;
    // In the UDP link's thread, which may be emitting to it now.
    mavlinkDataProvider->deleteLater();
}

// ---- profile and status ----------------------------------------------------------------

void VELKLinkUser::setNickname(QString nickname)
{
    _nickname = std::move(nickname);
    emit nicknameChanged();
}

void VELKLinkUser::setMobileNumber(QString mobileNumber)
{
    _mobileNumber = std::move(mobileNumber);
    emit mobileNumberChanged();
}

void VELKLinkUser::setEmailAddress(QString emailAddress)
{
    _emailAddress = std::move(emailAddress);
    emit emailAddressChanged();
}

void VELKLinkUser::setUserCID(QString userCID)
{
    _userCID = std::move(userCID);
    emit userCIDChanged();
}

void VELKLinkUser::clearUserInfo()
{
    _nickname.clear();
    _mobileNumber.clear();
    _emailAddress.clear();
    _userCID.clear();
    // The signals wait until all four fields are empty, so a slot that reads the whole profile on
    // the first of them finds no mix of old and cleared values.
    emit nicknameChanged();
    emit mobileNumberChanged();
    emit emailAddressChanged();
    emit userCIDChanged();
}

void VELKLinkUser::setUserStatus(int status)
{
    // Only the signal depends on a change. The steps below run on every call, so setting 2 while
    // already at 2 queries everything again. The status is stored first because terminal replies
    // are applied only while the user is signed in.
    if (_userStatus != status) {
        _userStatus = status;
        emit userStatusChanged();
    }
    if (_userStatus == UserStatusOnLine) {
        userManager->queryUserInformation();
        terminalsManager->queryTrmlInfo(false, QByteArray());
        teamsManager->queryTeamsInfo();
    }
    // Status 1 and -1 neither query nor clear, so the model survives a new login attempt or an
    // error until 0 or 3 arrives.
    if (status == UserStatusOffLine || status == UserStatusRepeatLogin) {
        clearAccount();
    }
}

void VELKLinkUser::clearAccount()
{
    clearUserInfo();
    clearDevices();
    clearTeams();
    if (_numberOfCreatedTeam != 0) {
        _numberOfCreatedTeam = 0;
        emit numberOfCreatedTeamChanged();
    }
    if (_numberOfJoinedTeam != 0) {
        _numberOfJoinedTeam = 0;
        emit numberOfJoinedTeamChanged();
    }
    // Both counters restart together. If the counter stayed at 3 from the old account and the next
    // one awaited 2 teams, its first owner update would make it 4, and the equality test in
    // teamOwnerUpdated would not be met.
    _numberOfInitializeTeam = 0;
    _initializedTeamCount = 0;
    // The inbox of this process belongs to the account that is leaving.
    const QList<VELKLinkMessage *> leaving = velkLinkMessages();
    // The message pointers were copied before this point because the lists are about to be
    // emptied. The objects are deleted last, when the inbox, filtered and pending lists no longer
    // refer to them.
    messageManager->clearInbox();
    if (!_messages.isEmpty()) {
        emit beforeMessagesChanged();
        _messages.clear();
        emit messagesChanged(false);
    }
    if (!_filteredMessages.isEmpty()) {
        _filteredMessages.clear();
        emit filteredMessagesChanged(true, false);
    }
    // Without this, a message ID accepted for the old account would be refused by messageFilter
    // for the next one.
    _acceptedMessageIDs.clear();
    _pendingMessages.clear();
    for (VELKLinkMessage *message : leaving) {
        message->deleteLater();
    }
}

void VELKLinkUser::setNumberOfInitializeTeam(const ushort &n)
{
    _numberOfInitializeTeam = n;
    // With no teams to wait for, no owner update will come to complete the count, so readiness is
    // announced here.
    if (n == 0) {
        emit teamInitializeDone();
    }
}

// ---- lists -------------------------------------------------------------------------------

QVariantList VELKLinkUser::observableDevice() const
{
    // Personal terminals come first, then those of the teams. Duplicates are not merged: a
    // terminal that is personal and also in one team appears twice, as two objects.
    QVariantList list = _devices;
    for (VELKLinkTerminal *terminal : teamTerminals()) {
        list.append(QVariant::fromValue(terminal));
    }
    return list;
}

// Personal terminals are included whoever pilots them, team terminals only when their pilot is the
// signed-in user. The list is built on each read, so code that changes a pilot or a device list
// must emit transportableDeviceChanged for bindings to notice.
QVariantList VELKLinkUser::transportableDevice() const
{
    QVariantList list = _devices;
    for (VELKLinkTerminal *terminal : teamTerminals()) {
        if (terminal->trmlPilotCID() == _userCID) {
            list.append(QVariant::fromValue(terminal));
        }
    }
    return list;
}

// Without the team flag teamCID is ignored and the personal list is returned. With it, an unknown
// teamCID gives an empty list.
QList<VELKLinkTerminal *> VELKLinkUser::velkLinkDevices(bool team, QByteArray teamCID) const
{
    QList<VELKLinkTerminal *> list;
    if (team) {
        const QString wanted = QString::fromLatin1(teamCID);
        for (VELKLinkTeam *t : velkLinkTeams()) {
            if (t->cid() == wanted) {
                list.append(t->teamDevices());
            }
        }
        return list;
    }
    for (const QVariant &v : _devices) {
        list.append(terminalOf(v));
    }
    return list;
}

QList<VELKLinkTeam *> VELKLinkUser::velkLinkTeams() const
{
    QList<VELKLinkTeam *> list;
    for (const QVariant &v : _teams) {
        if (auto *team = qobject_cast<VELKLinkTeam *>(v.value<QObject *>())) {
            list.append(team);
        }
    }
    return list;
}

QList<VELKLinkMessage *> VELKLinkUser::velkLinkMessages() const
{
    QList<VELKLinkMessage *> list;
    for (const QVariant &v : _messages) {
        if (auto *message = v.value<VELKLinkMessage *>()) {
            list.append(message);
        }
    }
    return list;
}

QList<VELKLinkTerminal *> VELKLinkUser::teamTerminals() const
{
    QList<VELKLinkTerminal *> list;
    for (VELKLinkTeam *team : velkLinkTeams()) {
        list.append(team->teamDevices());
    }
    return list;
}

// Returns a single object, and a team's copy wins over the personal one. To change a terminal's
// data use terminalsByCID, or the other copies keep the old values.
VELKLinkTerminal *VELKLinkUser::getVelkLinkTerminalByCID(QByteArray cid) const
{
    for (VELKLinkTerminal *terminal : teamTerminals()) {
        if (sameCID(terminal, cid)) {
            return terminal;
        }
    }
    for (const QVariant &v : _devices) {
        if (sameCID(terminalOf(v), cid)) {
            return terminalOf(v);
        }
    }
    return nullptr;
}

QList<VELKLinkTerminal *> VELKLinkUser::terminalsByCID(const QByteArray &cid) const
{
    QList<VELKLinkTerminal *> found;
    for (const QVariant &v : _devices) {
        if (sameCID(terminalOf(v), cid)) {
            found.append(terminalOf(v));
        }
    }
    for (VELKLinkTerminal *terminal : teamTerminals()) {
        if (sameCID(terminal, cid)) {
            found.append(terminal);
        }
    }
    return found;
}

VELKLinkTeam *VELKLinkUser::getVelkLinkTeamByTeamCID(QByteArray teamCID) const
{
    const QString wanted = QString::fromUtf8(teamCID);
    for (VELKLinkTeam *team : velkLinkTeams()) {
        if (team->cid() == wanted) {
            return team;
        }
    }
    return nullptr;
}

// ---- teams -------------------------------------------------------------------------------

VELKLinkTeam *VELKLinkUser::addVelkLinkTeam(QByteArray teamCID, QString name)
{
    // A repeated team returns the existing object with its connections intact; the name passed in
    // is then ignored. Connecting again would make each owner update count twice.
    if (VELKLinkTeam *known = getVelkLinkTeamByTeamCID(teamCID)) {
        return known;
    }
    auto *team = new VELKLinkTeam(this);
    team->setCID(QString::fromUtf8(teamCID));
    team->setName(name);
    _teams.append(QVariant::fromValue(team));
    connect(team, &VELKLinkTeam::deviceAdded, this, &VELKLinkUser::teamDeviceAdded);
    connect(team, &VELKLinkTeam::deviceRemoved, this, &VELKLinkUser::teamDeviceRemoved);
    // The team is the context object, so the connection ends when the team is destroyed.
    connect(
        team, &VELKLinkTeam::trmlPilotCIDChanged, team,
        [this](QByteArray trmlCID, QByteArray oldCID, QByteArray userCID) {
            teamPilotChanged(trmlCID, oldCID, userCID);
        },
        Qt::DirectConnection);
    // Direct slots run in the order they were connected. The owner update is therefore counted
    // before teamAdded is emitted for the same team, and teamInitializeDone may go out ahead of
    // the retry of pending messages.
    connect(
        team, &VELKLinkTeam::ownerCIDChanged, team, [this] { teamOwnerUpdated(); }, Qt::DirectConnection);
    // Once a team's owner is known, the inbox notices about it that the
    // filter could not judge before are offered again.
    connect(
        team, &VELKLinkTeam::ownerCIDChanged, team, [this, team] { emit teamAdded(team); }, Qt::DirectConnection);
    emit teamsChanged();
    return team;
}

void VELKLinkUser::removeVelkLinkTeam(QByteArray teamCID)
{
    VELKLinkTeam *team = getVelkLinkTeamByTeamCID(teamCID);
    if (!team) {
        return;
    }
    const QList<VELKLinkTerminal *> devices = team->teamDevices();
    for (int i = 0; i < _teams.size(); ++i) {
        if (_teams.at(i).value<QObject *>() == team) {
            _teams.removeAt(i);
            break;
        }
    }
    // The team has already left the list, so slots that read transportableDevice from here on no
    // longer find its terminals through it. The team object is not deleted here, which keeps the
    // copied terminal pointers usable below.
    emit teamsChanged();
    for (VELKLinkTerminal *terminal : devices) {
        emit transportableDeviceChanged(terminal->cid().toLatin1(), true);
    }
}

// Counts the owner updates that team details bring; the awaited number of
// teams complete announces the team model ready.
void VELKLinkUser::teamOwnerUpdated()
{
    ++_initializedTeamCount;
    // Equality makes the announcement happen once: with 3 teams awaited, the third update emits
    // and a fourth, at 4, does not. teamInitDone() compares with >= and so stays true.
    if (_initializedTeamCount == _numberOfInitializeTeam) {
        emit teamInitializeDone();
    }
}

// Only changes that involve the signed-in user matter. If the pilot passes from this user to
// another, the terminal is reported with removed true; if it passes to this user, with removed
// false; between two other users nothing is emitted.
void VELKLinkUser::teamPilotChanged(QByteArray trmlCID, QByteArray oldCID, QByteArray userCID)
{
    const QByteArray me = _userCID.toUtf8();
    if (oldCID != me && userCID != me) {
        return;
    }
    emit transportableDeviceChanged(trmlCID, userCID != me);
}

void VELKLinkUser::teamDeviceAdded(QByteArray cid)
{
    emit observableDeviceChanged(cid, false);
    const QString wanted = QString::fromUtf8(cid);
    // A terminal that is also in the personal list is transportable whoever pilots it. Otherwise a
    // team copy must name this user as pilot. Each branch returns, so the signal goes out at most
    // once.
    for (const QVariant &v : _devices) {
        if (sameCID(terminalOf(v), cid)) {
            emit transportableDeviceChanged(cid, false);
            return;
        }
    }
    for (VELKLinkTerminal *terminal : teamTerminals()) {
        if (terminal->cid() == wanted && terminal->trmlPilotCID() == _userCID) {
            emit transportableDeviceChanged(cid, false);
            return;
        }
    }
}

void VELKLinkUser::teamDeviceRemoved(QByteArray cid)
{
    emit observableDeviceChanged(cid, true);
    emit transportableDeviceChanged(cid, true);
}

// ---- devices -----------------------------------------------------------------------------

void VELKLinkUser::addTerminal(QByteArray cid, QString remark, bool team, QByteArray teamCID)
{
    if (team) {
        const QString wanted = QString::fromUtf8(teamCID);
        for (VELKLinkTeam *t : velkLinkTeams()) {
            if (t->cid() == wanted) {
                // Only the CID and the remark are known here, so the role is asked for separately.
                // A pilot change that comes later reaches the model through teamPilotChanged. If
                // no team has this CID, nothing is added.
                t->addTerminal(cid, remark);
                teamsManager->queryTrmlRole(teamCID, cid);
            }
        }
        return;
    }
    // A terminal listed again keeps its object, and only the remark is refreshed. List replies may
    // therefore repeat without creating duplicates or sending the added signals again.
    for (const QVariant &v : _devices) {
        if (sameCID(terminalOf(v), cid)) {
            terminalOf(v)->setRemark(remark);
            return;
        }
    }
    auto *terminal = new VELKLinkTerminal(this);
    terminal->setCID(QString::fromUtf8(cid));
    terminal->setRemark(remark);
    connect(terminal, &VELKLinkTerminal::onlineStatusChanged, this,
            &VELKLinkUser::personalDeviceOnlineStatusChanged);
    _devices.append(QVariant::fromValue(terminal));
    emit devicesChanged();
    emit observableDeviceChanged(cid, false);
    emit transportableDeviceChanged(cid, false);
}

// Does not touch any list: the caller must take the terminal out first, or the list would keep a
// pointer to an object that the event loop later deletes.
void VELKLinkUser::retire(VELKLinkTerminal *terminal)
{
    if (!terminal) {
        return;
    }
    emit terminal->unbundled();
    terminal->deleteLater();
}

// Affects the personal list alone; copies with the same CID held by teams stay. An unknown CID
// changes nothing and emits nothing.
void VELKLinkUser::removeTerminal(QByteArray cid)
{
    for (int i = 0; i < _devices.size(); ++i) {
        VELKLinkTerminal *terminal = terminalOf(_devices.at(i));
        if (sameCID(terminal, cid)) {
            _devices.removeAt(i);
            emit devicesChanged();
            emit observableDeviceChanged(cid, true);
            emit transportableDeviceChanged(cid, true);
            retire(terminal);
            return;
        }
    }
}

void VELKLinkUser::personalDeviceOnlineStatusChanged()
{
    // sender() is valid only while this slot is run by a terminal's signal, so the slot must not
    // be called directly.
    auto *terminal = qobject_cast<VELKLinkTerminal *>(sender());
    for (int i = 0; i < _devices.size(); ++i) {
        if (terminalOf(_devices.at(i)) == terminal) {
            // A terminal that comes online moves to the front, one that goes offline to the end.
            // From A online, B and C offline, C coming online gives C, A, B; A then going offline
            // gives C, B, A.
            const QVariant v = _devices.takeAt(i);
            if (terminal->onlineStatus()) {
                _devices.prepend(v);
            } else {
                _devices.append(v);
            }
            emit devicesChanged();
            return;
        }
    }
}

void VELKLinkUser::updateTerminalInfo(QByteArray cid, QString brand, QString model, QString remark,
                                      uchar numOfChannel)
{
    // An unknown CID yields an empty list, so a reply for a terminal already removed has no
    // effect. The remark is written to team copies as well.
    for (VELKLinkTerminal *terminal : terminalsByCID(cid)) {
        terminal->setBrand(brand);
        terminal->setModel(model);
        terminal->setRemark(remark);
        terminal->setNumOfChannel(numOfChannel);
    }
}

void VELKLinkUser::updateTerminalSDCardInfo(QByteArray cid, quint64 capacity, quint64 remaining)
{
    for (VELKLinkTerminal *terminal : terminalsByCID(cid)) {
        terminal->setSDCardCapacity(capacity);
        terminal->setSDCardRemaining(remaining);
    }
}

void VELKLinkUser::clearDevices()
{
    // The copy keeps the pointers while the member list is emptied. Slots on devicesChanged thus
    // see an empty list although the terminals still exist, and each unbundled() follows after
    // that.
    const QVariantList former = _devices;
    _devices.clear();
    emit devicesChanged();
    for (const QVariant &v : former) {
        retire(terminalOf(v));
    }
}

void VELKLinkUser::clearTeams()
{
    const QVariantList former = _teams;
    _teams.clear();
    emit teamsChanged();
    for (const QVariant &v : former) {
        if (auto *team = v.value<QObject *>()) {
            team->deleteLater();
        }
    }
}

// Brackets a batch together with endUpdateLinkMessage, by signals alone. Nothing is held back in
// between: addVelkLinkMessage still emits messagesChanged(true) for each new message.
void VELKLinkUser::beginUpdateLinkMessage()
{
    emit beforeMessagesChanged();
}

void VELKLinkUser::endUpdateLinkMessage(bool pushed)
{
    emit messagesChanged(pushed);
}

// ---- camera notices --------------------------------------------------------------------------

void VELKLinkUser::connectToDataTransmission()
{
    // Every call adds another connection, so a second call would run cameraStateChanged twice for
    // one notice.
    connect(dataTransmissionManager, &VELKLinkDataTransmissionManager::cameraStatusChanged, this,
            &VELKLinkUser::cameraStateChanged);
}

void VELKLinkUser::cameraStateChanged(QByteArray trmlCID, uchar cameraChannel, uchar cameraState)
{
    for (VELKLinkTerminal *terminal : terminalsByCID(trmlCID)) {
        // Each copy of the terminal has its own cameras to look up; a copy that does not have this
        // channel is skipped.
        if (VELKLinkCamera *camera = terminal->cameraByChannel(cameraChannel)) {
            camera->setState(cameraState);
        }
    }
}

void VELKLinkUser::cameraVideoQualityChanged(QByteArray trmlCID, uchar cameraChannel, uchar videoQuality)
{
    for (VELKLinkTerminal *terminal : terminalsByCID(trmlCID)) {
        if (VELKLinkCamera *camera = terminal->cameraByChannel(cameraChannel)) {
            camera->setVideoQuality(videoQuality);
        }
    }
}

void VELKLinkUser::cameraRecordingQualityChanged(QByteArray trmlCID, uchar cameraChannel,
                                                 uchar recodingFormat, uchar recordingQuality,
                                                 uchar recodingChangeReason)
{
    Q_UNUSED(recodingChangeReason)
    for (VELKLinkTerminal *terminal : terminalsByCID(trmlCID)) {
        if (VELKLinkCamera *camera = terminal->cameraByChannel(cameraChannel)) {
            camera->setRecordingQuality(recordingQuality);
            camera->setRecordingFormat(recodingFormat);
        }
    }
}

void VELKLinkUser::cameraVideoTransmissionSetChanged(bool success, QString info, QByteArray trmlCID,
                                                     uchar cameraChannel, bool record, uchar videoQuality)
{
    Q_UNUSED(info)
    if (!success) {
        return;
    }
    for (VELKLinkTerminal *terminal : terminalsByCID(trmlCID)) {
        if (VELKLinkCamera *camera = terminal->cameraByChannel(cameraChannel)) {
            // While record is true the reported quality is not stored: a report of 4 with record
            // true sets 1, with record false it sets 4. A failed request has returned above and
            // leaves the cameras as they were.
            camera->setVideoQuality(record ? 1 : videoQuality); // 1: VideoQualityNone
        }
    }
}

// ---- inbox ---------------------------------------------------------------------------------

VELKLinkMessage *VELKLinkUser::addVelkLinkMessage(quint64 timestamp, quint64 messageID, ushort messageType,
                                                  uchar messagePriority, bool read)
{
    // For a known ID the other arguments are ignored and no signal is emitted, so the stored
    // timestamp and read flag stay as they are.
    for (VELKLinkMessage *known : velkLinkMessages()) {
        if (known->messageBase().messageID == messageID) {
            return known;
        }
    }
    VELKLinkDataStruct::MessageBase base;
    base.timestamp = timestamp;
    base.messageID = messageID;
    base.messageType = messageType;
    base.messagePriority = messagePriority;
    base.read = read;
    auto *message = new VELKLinkMessage(base, this);
    const QVariant entry = QVariant::fromValue(message);
    auto *head = _messages.isEmpty() ? nullptr : _messages.first().value<VELKLinkMessage *>();
    // Only the first entry is compared. With timestamps 100, 80 in the list, 120 goes to the
    // front, while 90, or another 100, goes to the end. Only the filtered list is fully sorted.
    if (head && timestamp > head->timestamp()) {
        _messages.prepend(entry);
    } else {
        _messages.append(entry);
    }
    // onNewMessage starts listening for the content during this signal, before the caller receives
    // the pointer, so content set afterwards reaches the filter.
    emit newMessage(message);
    emit messagesChanged(true);
    return message;
}

VELKLinkMessage *VELKLinkUser::addPushVelkLinkMessage(quint64 timestamp, quint64 messageID,
                                                      ushort messageType, uchar messagePriority, bool read)
{
    return addVelkLinkMessage(timestamp, messageID, messageType, messagePriority, read);
}

void VELKLinkUser::messageFilterInit()
{
    connect(this, &VELKLinkUser::newMessage, this, &VELKLinkUser::onNewMessage);
    connect(this, &VELKLinkUser::teamAdded, this, &VELKLinkUser::onTeamAdded);
}

// A new message waits until its content is set; it is offered to the filter
// each time its content changes, until the filter accepts it.
void VELKLinkUser::onNewMessage(VELKLinkMessage *message)
{
    _pendingMessages.append(message);
    // The connection outlives acceptance. Later content changes then get false from messageFilter
    // because the ID is already recorded, and the message is not listed twice.
    connect(
        message, &VELKLinkMessage::messageBodyChanged, message,
        [this, message](bool) {
            if (messageFilter(message)) {
                _pendingMessages.removeOne(message);
            }
        },
        Qt::DirectConnection);
}

void VELKLinkUser::onTeamAdded(VELKLinkTeam *)
{
    // Iterates over a copy because accepted messages are removed from the member list inside the
    // loop. Every pending message is retried, not just those about the team that was announced.
    const QList<VELKLinkMessage *> pending = _pendingMessages;
    for (VELKLinkMessage *message : pending) {
        if (messageFilter(message)) {
            _pendingMessages.removeOne(message);
        }
    }
}

void VELKLinkUser::messageBodyChanged(VELKLinkMessage *, bool, bool) {}

// True means accepted by this very call; false covers both a refusal and a message accepted
// earlier.
bool VELKLinkUser::messageFilter(VELKLinkMessage *message)
{
    if (_acceptedMessageIDs.contains(message->messageID())) {
        return false;
    }
    if (!messageFuncFilter->filter(message)) {
        return false;
    }
    // Recorded before any signal goes out, so a slot that changes the message's content and leads
    // back here cannot add it a second time.
    _acceptedMessageIDs.insert(message->messageID());
    _filteredMessages.append(QVariant::fromValue(message));
    if (!message->read()) {
        messageManager->setUnReadFilteredMessageCount(
            static_cast<unsigned short>(messageManager->unReadFilteredMessageCount() + 1));
    }
    // Newest first: 80, 120, 100 becomes 120, 100, 80. std::sort is not stable, so messages with
    // equal timestamps have no guaranteed order among themselves.
    std::sort(_filteredMessages.begin(), _filteredMessages.end(), [](const QVariant &a, const QVariant &b) {
        return a.value<VELKLinkMessage *>()->timestamp() > b.value<VELKLinkMessage *>()->timestamp();
    });
    emit filteredMessagesChanged(true, true);
    return true;
}
