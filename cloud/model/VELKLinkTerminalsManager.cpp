/*
 * Asks the cloud about the terminals bound to the user or to a team and writes the answers into
 * the user model. Each request is a frame handed to the relay, and its answer comes back later
 * through handleTcpMessage() to a handler chosen by message id. Loading a list is a chain of such
 * handlers: the count (0x80B1) asks for pages, a page (0x80B8) adds terminals and asks for
 * details, the details (0x80B9) ask for cameras, card and IMEI, and a new camera (0x80BB) asks for
 * its settings. A shared timer, started by the first page or binding, then repeats the status and
 * camera queries.
 */
#include "VELKLinkTerminalsManager.h"

#include "VELKLinkAccountMessages.h"
#include "VELKLinkCamera.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkDataMessages.h"
#include "VELKLinkRelay.h"
#include "VELKLinkReplyDispatch.h"
#include "VELKLinkSessionMessages.h"
#include "VELKLinkTeam.h"
#include "VELKLinkTeamMessages.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"

namespace {

using DS = VELKLinkDataStruct;

// The camera query replies (0x80B3, 0x80B4) name one success code.
constexpr quint8 CameraQuerySuccess = 129;

} // namespace

// The map ties each reply id to its handler and is all that the dispatch is given, so a new reply
// needs an entry here. The timer only gets its interval and its slot; it is started later, once
// there is a terminal list or a new binding to refresh.
VELKLinkTerminalsManager::VELKLinkTerminalsManager(VELKLinkUser *user, QObject *parent)
    : QObject(parent), user(user)
{
    handlers.insert(0x8085, &VELKLinkTerminalsManager::msgHandling_0x8085);
    handlers.insert(0x80A2, &VELKLinkTerminalsManager::msgHandling_0x80A2);
    handlers.insert(0x80A4, &VELKLinkTerminalsManager::msgHandling_0x80A4);
    handlers.insert(0x80A5, &VELKLinkTerminalsManager::msgHandling_0x80A5);
    handlers.insert(0x80B1, &VELKLinkTerminalsManager::msgHandling_0x80B1);
    handlers.insert(0x80B3, &VELKLinkTerminalsManager::msgHandling_0x80B3);
    handlers.insert(0x80B4, &VELKLinkTerminalsManager::msgHandling_0x80B4);
    handlers.insert(0x80B8, &VELKLinkTerminalsManager::msgHandling_0x80B8);
    handlers.insert(0x80B6, &VELKLinkTerminalsManager::msgHandling_0x80B6);
    handlers.insert(0x80B7, &VELKLinkTerminalsManager::msgHandling_0x80B7);
    handlers.insert(0x80B9, &VELKLinkTerminalsManager::msgHandling_0x80B9);
    handlers.insert(0x80BB, &VELKLinkTerminalsManager::msgHandling_0x80BB);
    handlers.insert(0x80BC, &VELKLinkTerminalsManager::msgHandling_0x80BC);
    VELKLinkRelay *relay = VELKLinkRelay::instance();
    connect(this, &VELKLinkTerminalsManager::invokeSendTcpMessage, relay, &VELKLinkRelay::sendTcpMsg);
    connect(relay, &VELKLinkRelay::tcpMessageReceived, this, &VELKLinkTerminalsManager::handleTcpMessage);
    refreshTimer.setInterval(DefaultRefreshInterval);
    connect(&refreshTimer, &QTimer::timeout, this, &VELKLinkTerminalsManager::refreshInfo);
}

VELKLinkTerminalsManager::~VELKLinkTerminalsManager() = default;

// On a running timer Qt drops the current wait and counts anew from this call; on an idle one only
// the interval is stored, and the refresh is not started.
void VELKLinkTerminalsManager::setRefreshInterval(int ms)
{
    refreshTimer.setInterval(ms);
}

// ---- requests ----------------------------------------------------------------------------

void VELKLinkTerminalsManager::queryTrmlInfo(bool isQueryTeamDeviceInfo, QByteArray teamCID)
{
    // Starts the loading chain for one list, the user's own or one team's. The team CID is filled
    // in only for a team, so a CID passed along with false is ignored.
    VELKLinkTcpMessage0x00B1 request;
    if (isQueryTeamDeviceInfo) {
        request.bindingType = DS::TrmlBindingTypeTeam;
        request.teamCID = teamCID;
    } else {
        request.bindingType = DS::TrmlBindingTypeUser;
    }
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

// The caller states the binding type, and it is not checked against teamCID here. The serial
// returned is that of the request just handed over; the outcome arrives later in
// bindingTrmlResultChanged.
ushort VELKLinkTerminalsManager::bindingTrml(QByteArray trmlCID, uchar bindingType, QByteArray teamCID)
{
    VELKLinkTcpMessage0x00A2 request;
    request.trmlCID = trmlCID;
    request.bindingType = bindingType;
    request.teamCID = teamCID;
    emit invokeSendTcpMessage(request.toBigEndianArray());
    return request.serialNumber;
}

ushort VELKLinkTerminalsManager::disbindingTrml(QByteArray trmlCID, QByteArray teamCID)
{
    VELKLinkTcpMessage0x00A4 request;
    request.trmlCID = trmlCID;
    // The team CID alone decides the kind of unbinding: empty means the user's own binding,
    // anything else the binding to that team.
    if (teamCID.isEmpty()) {
        request.bindingType = DS::TrmlBindingTypeUser;
    } else {
        request.bindingType = DS::TrmlBindingTypeTeam;
        request.teamCID = teamCID;
    }
    emit invokeSendTcpMessage(request.toBigEndianArray());
    return request.serialNumber;
}

ushort VELKLinkTerminalsManager::modifyTrmlRemark(QByteArray trmlCID, QString remark)
{
    VELKLinkTcpMessage0x00A5 request;
    request.trmlCID = QString::fromLatin1(trmlCID);
    // Trimming comes before the test, so a remark of blanks only counts as empty and is refused
    // too, while " Roof " is sent as "Roof".
    request.remark = remark.trimmed();
    if (request.remark.isEmpty()) {
        // An empty remark cannot be sent: refused here, nothing goes out.
        emit modifyTrmlResultChanged(false, tr("修改终端备注失败"), QString::fromLatin1(trmlCID));
        return 0;
    }
    VELKLinkRelay::instance()->sendTcpMsg(request.toBigEndianArray());
    return request.serialNumber;
}

void VELKLinkTerminalsManager::querySDCardInfo(QByteArray trmlCID)
{
    VELKLinkTcpMessage0x00B6 request;
    request.trmlCID = trmlCID.trimmed();
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

void VELKLinkTerminalsManager::queryIMEIInfo(QByteArray trmlCID)
{
    VELKLinkTcpMessage0x00BC request;
    request.trmlCID = QString::fromUtf8(trmlCID);
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

void VELKLinkTerminalsManager::setVideoQuality(QByteArray trmlCID, uchar channel, bool transport,
                                               uchar quality)
{
    VELKLinkTcpMessage0x00C6 request;
    request.trmlCID = trmlCID;
    request.cameraChannel = channel;
    request.transport = transport;
    request.videoQuality = quality;
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

void VELKLinkTerminalsManager::queryTrmlOnlineStatus(QByteArray trmlCID)
{
    VELKLinkTcpMessage0x00B7 request;
    request.trmlCID = trmlCID;
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

void VELKLinkTerminalsManager::queryTrmlCameraInfo(QByteArray trmlCID, int cameraChannel)
{
    VELKLinkTcpMessage0x00BB request;
    request.trmlCID = trmlCID;
    // The frame takes a single byte, so only the low eight bits are kept: 3 stays 3, and 257 would
    // become 1.
    request.cameraChannel = quint8(cameraChannel & 0xFF);
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

void VELKLinkTerminalsManager::queryTrmlRecordingInfo(QByteArray trmlCID, uchar cameraChannel)
{
    VELKLinkTcpMessage0x00B4 request;
    request.trmlCID = trmlCID;
    request.cameraChannel = cameraChannel;
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

void VELKLinkTerminalsManager::queryTrmlVideoQualityInfo(QByteArray trmlCID, uchar cameraChannel)
{
    VELKLinkTcpMessage0x00B3 request;
    request.trmlCID = trmlCID;
    request.cameraChannel = cameraChannel;
    emit invokeSendTcpMessage(request.toBigEndianArray());
}

// Used for a terminal that has just been added to the model. The 0x00B9 request brings brand,
// model, remark and channel count, and its answer sets off the camera, card and IMEI queries.
void VELKLinkTerminalsManager::queryNewTerminal(const QByteArray &trmlCID)
{
    VELKLinkTcpMessage0x00B9 request;
    request.trmlCID = QString::fromUtf8(trmlCID);
    emit invokeSendTcpMessage(request.toBigEndianArray());
    // A terminal object starts offline, and the refresh would tell the truth
    // only seconds later: until then the device could not be chosen for a
    // viewer and a relay's quality would be refused as "offline".
    queryTrmlOnlineStatus(trmlCID);
}

// ---- refresh -------------------------------------------------------------------------------

void VELKLinkTerminalsManager::refreshInfo()
{
    // The user's own terminals come first and each team's are appended without removing
    // duplicates, so a device found in two lists is asked about twice.
    QList<VELKLinkTerminal *> terminals = user->velkLinkDevices(false, QByteArray());
    for (VELKLinkTeam *team : user->velkLinkTeams()) {
        terminals.append(team->teamDevices());
    }
    for (VELKLinkTerminal *terminal : terminals) {
        const QByteArray cid = terminal->cid().toLatin1();
        queryTrmlOnlineStatus(cid);
        // The cost per terminal is one status request plus one for each channel: four channels
        // make five requests. While the channel count is still 0, only the status is asked.
        for (int c = 0; c < terminal->numOfChannel(); ++c) {
            queryTrmlCameraInfo(cid, c);
        }
    }
}

// ---- replies -------------------------------------------------------------------------------

void VELKLinkTerminalsManager::handleTcpMessage(QByteArray frame)
{
    // The sign-in state is read anew for every frame, so the dispatch gets the state at arrival
    // and not the one at the time of the request.
    dispatchReply(this, handlers, frame, user->userStatus() == VELKLinkUser::UserStatusOnLine);
}

void VELKLinkTerminalsManager::msgHandling_0x8085(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x8085 notice(frame);
    // Of these notices only the one naming the SD card query (0x00B6) is reported, since a caller
    // waits for that result; the others pass without a signal.
    if (notice.isValid() && notice.outputParameters().requestId == 0x00B6) {
        emit querySDCardInfoResultChanged(false, QStringLiteral("设备不在线，无法获取SD卡容量"));
    }
}

void VELKLinkTerminalsManager::msgHandling_0x80A2(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80A2 reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    // The top bit of the result code marks success and the remaining bits tell the cases apart:
    // 129 (0x81) succeeds, 1 fails. The text is looked up from the whole code.
    const bool success = (out.result & 0x80) != 0;
    const QString info = VELKLinkCommonInterface::bindingDeviceResultDescription(out.result);
    if (success) {
        const bool team = out.bindingType == DS::TrmlBindingTypeTeam;
        // The remark is not known yet and is left empty; the details asked for on the next line
        // bring it. The terminal is added first so that the answers find an object to update.
        user->addTerminal(out.trmlCID, QString(), team, out.teamCID);
        queryNewTerminal(out.trmlCID);
        // A user who had no terminal at sign-in got no list page, which is
        // what starts the refresh: the new terminal's later changes of its
        // online state would otherwise go unseen until the cloud pushed one.
        if (!refreshTimer.isActive()) {
            refreshTimer.start();
        }
        if (team) {
            // The access roles of a terminal newly bound to a team, asked for
            // whether or not the user model holds that team yet.
            VELKLinkTcpMessage0x01D0 role;
            role.teamCID = QString::fromUtf8(out.teamCID);
            role.trmlCID = QString::fromUtf8(out.trmlCID);
            emit invokeSendTcpMessage(role.toBigEndianArray());
        }
    }
    emit bindingTrmlResultChanged(success, info, QString::fromUtf8(out.teamCID),
                                  QString::fromUtf8(out.trmlCID));
}

void VELKLinkTerminalsManager::msgHandling_0x80A4(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80A4 reply(frame);
    if (!reply.isValid()) {
        return;
    }
    // The binding type in the answer, not the one in the request, picks the list to change. On
    // failure the model stays as it is and only the signal goes out.
    const auto out = reply.outputParameters();
    const bool success = (out.result & 0x80) != 0;
    const QString info = VELKLinkCommonInterface::disbindingDeviceResultDescription(out.result);
    if (success && out.bindingType == DS::TrmlBindingTypeTeam) {
        // The other members learn of it from the cloud's notice; the one who
        // unbound it only from this answer.
        if (VELKLinkTeam *team = user->getVelkLinkTeamByTeamCID(out.teamCID)) {
            team->removeTerminal(out.trmlCID);
        }
    } else if (success) {
        user->removeTerminal(out.trmlCID);
        // The user's own list is then asked for again from the count onwards.
        queryTrmlInfo(false);
    }
    // The terminal CID comes first here, while bindingTrmlResultChanged is given the team CID
    // first. Both are strings, so the compiler would not notice a swap.
    emit disbindingTrmlResultChanged(success, info, QString::fromUtf8(out.trmlCID),
                                     QString::fromUtf8(out.teamCID));
}

void VELKLinkTerminalsManager::msgHandling_0x80A5(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80A5 reply(frame);
    if (!reply.isValid()) {
        // An unreadable answer is reported as a failure, unlike in the other handlers, which drop
        // it. No CID can be read from it, so the signal carries an empty one.
        emit modifyTrmlResultChanged(false, QStringLiteral("修改终端备注应答消息有误"), QString());
        return;
    }
    const bool result = reply.result();
    emit modifyTrmlResultChanged(result, result ? tr("修改终端备注成功") : tr("修改终端备注失败"),
                                 QString::fromUtf8(reply.cid()));
}

void VELKLinkTerminalsManager::msgHandling_0x80B1(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80B1 reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    // With no terminals the chain ends here, so no page is requested and the refresh timer is not
    // started from this path.
    if (out.numberOfTrml == 0) {
        return;
    }
    // Pages are ten terminals apart, and the loop includes the last, partly filled one: 25
    // terminals give pages = 2 and the offsets 0, 10 and 20.
    const int pages = out.numberOfTrml / 10;
    for (int n = 0; n <= pages; ++n) {
        VELKLinkTcpMessage0x00B8 request;
        request.bindingType = out.bindingType;
        // The binding type and team are copied from the count's answer, so several lists can load
        // at once without any state kept here.
        if (out.bindingType == DS::TrmlBindingTypeTeam) {
            request.teamCID = out.teamCID;
        }
        request.queryOffset = quint16(n * 10);
        emit invokeSendTcpMessage(request.toBigEndianArray());
    }
}

void VELKLinkTerminalsManager::msgHandling_0x80B8(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80B8 reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    const auto records = reply.trmlBaseInfoList();
    // The whole page goes into the model before the first detail request, so the answers have
    // terminals to land on. Binding type and team belong to the page and hold for all its records.
    for (const auto &record : records) {
        user->addTerminal(record.trmlCID, record.remark, out.bindingType == DS::TrmlBindingTypeTeam,
                          out.teamCID);
    }
    for (const auto &record : records) {
        queryNewTerminal(record.trmlCID);
    }
    // Started, not restarted: the team page asks for its team every few
    // seconds, and each answer restarting the timer would put the refresh
    // off while the page is open (the team devices' online states never
    // asked).
    if (!refreshTimer.isActive()) {
        refreshTimer.start();
    }
}

void VELKLinkTerminalsManager::msgHandling_0x80B9(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80B9 reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    // The model is updated first, then the answer fans out into one request per channel plus one
    // each for the card and the IMEI: three channels make five requests.
    user->updateTerminalInfo(out.trmlCID, out.brand, out.model, out.remark, out.numOfChannel);
    for (int c = 0; c < out.numOfChannel; ++c) {
        queryTrmlCameraInfo(out.trmlCID, c);
    }
    querySDCardInfo(out.trmlCID);
    queryIMEIInfo(out.trmlCID);
}

void VELKLinkTerminalsManager::msgHandling_0x80BB(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80BB reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    bool newCamera = false;
    // One device can have several objects, for instance when bound to the user and to a team, so
    // the answer is applied to each object with this CID. If there is none, newCamera stays false
    // and nothing more is asked.
    for (VELKLinkTerminal *terminal : user->terminalsByCID(out.trmlCID)) {
        // The lookup must come before addCameras(), which creates the missing camera; afterwards
        // every channel would look known. The flag gathers over all objects, so two new cameras
        // still lead to a single pair of requests.
        newCamera = newCamera || terminal->cameraByChannel(out.cameraChannel) == nullptr;
        terminal->addCameras(out.cameraChannel, out.cameraState, out.supportedVideoQuality,
                             out.supportedRecordingQuality);
    }
    // A camera seen for the first time gets its current video quality and
    // recording settings once; later changes arrive as notices.
    if (newCamera) {
        queryTrmlRecordingInfo(out.trmlCID, out.cameraChannel);
        queryTrmlVideoQualityInfo(out.trmlCID, out.cameraChannel);
    }
}

void VELKLinkTerminalsManager::msgHandling_0x80BC(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80BC reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    if (out.imeis.isEmpty()) {
        return; // a terminal without a modem: nothing to set
    }
    for (VELKLinkTerminal *terminal : user->terminalsByCID(out.trmlCID)) {
        // A terminal keeps one IMEI, so when several are reported the first is taken.
        terminal->setImei(out.imeis.first());
    }
}

void VELKLinkTerminalsManager::msgHandling_0x80B3(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80B3 reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    for (VELKLinkTerminal *terminal : user->terminalsByCID(out.trmlCID)) {
        // An answer for a channel without a camera object is ignored; cameras are created only
        // from the 0x80BB answer.
        if (VELKLinkCamera *camera = terminal->cameraByChannel(out.cameraChannel)) {
            // Any code but 129 sets the quality to none, so a failed query does not leave an older
            // value on show.
            camera->setVideoQuality(out.result == CameraQuerySuccess ? out.videoQuality
                                                                     : uchar(DS::VideoQualityNone));
        }
    }
}

void VELKLinkTerminalsManager::msgHandling_0x80B4(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80B4 reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    // This reply holds the CID as text, unlike the video quality reply, hence the conversion
    // before the lookup.
    for (VELKLinkTerminal *terminal : user->terminalsByCID(out.trmlCID.toLatin1())) {
        if (VELKLinkCamera *camera = terminal->cameraByChannel(out.cameraChannel)) {
            // Quality and format are set together in both branches, so a failure cannot leave a
            // valid format beside a missing quality.
            if (out.result == CameraQuerySuccess) {
                camera->setRecordingQuality(out.recordingQuality);
                camera->setRecordingFormat(out.recordingFormat);
            } else {
                camera->setRecordingQuality(DS::VideoQualityNone);
                camera->setRecordingFormat(DS::RecordingFormatError);
            }
        }
    }
}

void VELKLinkTerminalsManager::msgHandling_0x80B6(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80B6 reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    // The figures go through the user model by CID; no result signal is emitted from here.
    user->updateTerminalSDCardInfo(out.trmlCID, out.sdCardCapacity, out.sdCardRemaining);
}

void VELKLinkTerminalsManager::msgHandling_0x80B7(const QByteArray &frame)
{
    const VELKLinkTcpMessage0x80B7 reply(frame);
    if (!reply.isValid()) {
        return;
    }
    const auto out = reply.outputParameters();
    // The top bit alone means online: 0x81 is online, 0x01 is offline. The setter ignores an
    // unchanged state, so the periodic answers notify listeners only when a device comes or goes.
    const bool online = (out.onlineStatus & 0x80) != 0;
    for (VELKLinkTerminal *terminal : user->terminalsByCID(out.trmlCID)) {
        terminal->setOnlineStatus(online);
    }
}
