/*
 * Turns a choice of camera quality into an opened, adjusted or closed video relay. The base class
 * checks the choice, stores it as the prepared quality and moves the status; when the link comes
 * up it emits requestVideoData with that quality, and the cloud subclass answers by subscribing to
 * the stream. The subclass also follows the user model, the device and its camera, which feed the
 * online state, the quality lists and the shown quality. A change of the shown quality overwrites
 * the prepared one. Device and camera are not owned here, so each binding must be undone before
 * the next.
 */
#include "VideoRemoverConfiguration.h"

#include "ConfigurationHook.h"
#include "LinkInterface.h"
#include "RelayCloud.h"
#include "RelaysLogging.h"
#include "VELKLinkCamera.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkDataStruct.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"

#include <algorithm>

namespace {

constexpr uchar NoQuality = VELKLinkDataStruct::VideoQualityNone;
// The video relay carries camera channel 0.
constexpr quint8 CameraChannel = 0;

// Real and off qualities do not cover every number: 2 is neither, so the cloud class's
// setRemoteVideoQuality leaves the status alone for it.
bool isRealQuality(int quality)
{
    return quality >= VELKLinkDataStruct::VideoQualityAuto && quality <= VELKLinkDataStruct::VideoQualityFHD;
}

bool isOffQuality(int quality)
{
    return quality == VELKLinkDataStruct::VideoQualityError || quality == NoQuality;
}

QVariant qualityValue(uchar quality)
{
    return QVariant::fromValue<quint8>(quality);
}

// Keeps the order of the input, so a name and its quality share one index in the two lists.
QStringList qualityNames(const QList<qint32> &qualities)
{
    QStringList names;
    for (qint32 q : qualities) {
        names.append(VELKLinkCommonInterface::cameraQualityDescription(uchar(q)));
    }
    return names;
}

} // namespace

// ---- VideoRemoverConfiguration ------------------------------------------------------------

VideoRemoverConfiguration::VideoRemoverConfiguration(QObject *parent)
    : RemoverConfiguration(parent), m_videoQuality(NoQuality), m_preparedVideoQuality(NoQuality)
{
    setRemoverType(TypeVideo);
    // Inside a constructor the virtual call stops at this class, so only the base connection is
    // made here. The subclass's override does not call this version; its own constructor runs it
    // afterwards.
    setupConnections();
}

VideoRemoverConfiguration::VideoRemoverConfiguration(RemoverConfiguration *other, QObject *parent)
    : RemoverConfiguration(other, parent), m_videoQuality(NoQuality), m_preparedVideoQuality(NoQuality)
{
    setRemoverType(TypeVideo);
    setupConnections();
}

QString VideoRemoverConfiguration::videoQualityName()
{
    return {};
}

void VideoRemoverConfiguration::setupConnections()
{
    // Lets the prepared quality follow what the camera really does. If 132 was asked for and the
    // shown quality moves from 129 to 130, the prepared quality becomes 130 too, and choosing 132
    // again is not dropped as a repeat.
    connect(this, &VideoRemoverConfiguration::videoQualityChanged, this,
            &VideoRemoverConfiguration::setPreparedVideoQuality);
}

void VideoRemoverConfiguration::setVideoQuality(uchar quality)
{
    // Offline, a choice is refused with an error unless the subclass accepts it; the cloud class
    // accepts 0 and 1, so a relay can still be closed.
    if (!online() && !acceptsQualityWhileOffline(quality)) {
        emit errorOccurred(tr("设备不在线，请检查设备再试!"));
        return;
    }
    // "No quality" always closes a running relay, also when the shown (and
    // so the prepared) quality already reads "no quality" because the
    // camera reported none.
    const bool closesRunning =
        isOffQuality(quality) && (status() == OpeningStatus || status() == OpenedStatus);
    // With 131 prepared, choosing 131 again does nothing; choosing 1 while the relay is opening or
    // open goes on even if 1 is already prepared.
    if (quality == m_preparedVideoQuality && !closesRunning) {
        return;
    }
    // Stored before the status moves, because remoteLinkConnected sends this value with its
    // request once the link is up.
    m_preparedVideoQuality = quality;
    setRemoteVideoQuality(quality);
}

// In this base version only 0 closes; the cloud override counts 1 as closing as well.
void VideoRemoverConfiguration::setRemoteVideoQuality(uchar quality)
{
    if (quality != 0) {
        setStatus(OpeningStatus);
    } else {
        setStatus(ClosingStatus);
    }
}

void VideoRemoverConfiguration::setVideoQualityOnly(uchar quality)
{
    if (quality == m_videoQuality) {
        return;
    }
    // Set before the signals, since the subclass works out the quality name from this field. An
    // unchanged quality returns above without a signal, and then the prepared quality is not
    // updated either.
    m_videoQuality = quality;
    emit videoQualityChanged(quality);
    emit videoQualityNameChanged(videoQualityName());
}

void VideoRemoverConfiguration::setPreparedVideoQuality(uchar preparedVideoQuality)
{
    m_preparedVideoQuality = preparedVideoQuality;
}

void VideoRemoverConfiguration::setSupportedVideoQualitys(QList<qint32> qualities)
{
    if (qualities != m_supportedVideoQualitys) {
        m_supportedVideoQualitys = qualities;
        emit supportedVideoQualitysChanged(qualities);
    }
}

void VideoRemoverConfiguration::setSupportedVideoQualityNames(QStringList names)
{
    if (names != m_supportedVideoQualityNames) {
        m_supportedVideoQualityNames = names;
        emit supportedVideoQualityNamesChanged(names);
    }
}

void VideoRemoverConfiguration::remoteLinkErrorOccurred(QAbstractSocket::SocketError, QString errorString)
{
    // So that choosing the same quality again retries.
    m_preparedVideoQuality = 0;
    emit errorOccurred(errorString);
}

void VideoRemoverConfiguration::remoteLinkConnected(LinkInterface *link)
{
    // The status change carried no quality, so the one stored by setVideoQuality is handed over
    // here; onRequestVideoData receives it in the cloud class.
    emit requestVideoData(link, m_preparedVideoQuality);
}

void VideoRemoverConfiguration::remoteLinkDisconnected(LinkInterface *link)
{
    emit closeVideoData(link);
}

// ---- CloudDeviceVideoRemoverConfiguration -------------------------------------------------

CloudDeviceVideoRemoverConfiguration::CloudDeviceVideoRemoverConfiguration(QObject *parent)
    : VideoRemoverConfiguration(parent)
{
    setupConnections();
}

CloudDeviceVideoRemoverConfiguration::CloudDeviceVideoRemoverConfiguration(RemoverConfiguration *other,
                                                                           QObject *parent)
    : VideoRemoverConfiguration(other, parent)
{
    setupConnections();
}

CloudDeviceVideoRemoverConfiguration::~CloudDeviceVideoRemoverConfiguration() = default;

void CloudDeviceVideoRemoverConfiguration::setupConnections()
{
    // Without a user model there is no device list to watch, and the device is then looked up only
    // below and when the device ID changes.
    if (VELKLinkUser *user = RelayCloud::userModel()) {
        connect(user, &VELKLinkUser::observableDeviceChanged, this,
                &CloudDeviceVideoRemoverConfiguration::onCloudDeviceChanged);
    }
    // A device ID that is already set, as after construction from another configuration, gives no
    // change signal, so it is bound directly.
    if (!deviceID().isEmpty()) {
        bindDevice(deviceID());
    } else {
        refreshQualityLists(nullptr);
    }
    connect(this, &RemoverConfiguration::deviceIDChanged, this,
            &CloudDeviceVideoRemoverConfiguration::onDeviceIDChanged);
    connect(this, &VideoRemoverConfiguration::requestVideoData, this,
            &CloudDeviceVideoRemoverConfiguration::onRequestVideoData);
    connect(this, &VideoRemoverConfiguration::closeVideoData, this,
            &CloudDeviceVideoRemoverConfiguration::onCloseVideoData);
    setVideoQualityOnly(NoQuality);
}

QString CloudDeviceVideoRemoverConfiguration::createSettingsURL()
{
    switch (linkType()) {
    case LinkConfiguration::TypeUDP:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitFormUDP.qml");
    case LinkConfiguration::TypeTCP:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitFormTCP.qml");
    case LinkConfiguration::TypeTCPVideo:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitFormVideoTCP.qml");
    case LinkConfiguration::TypeGB28181:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitFormGB28181.qml");
    case LinkConfiguration::TypeRTSP:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitFormRTSP.qml");
    case LinkConfiguration::TypeRTMP:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitFormRTMP.qml");
    default:
        return {};
    }
}

QString CloudDeviceVideoRemoverConfiguration::editSettingsURL()
{
    return createSettingsURL();
}

QString CloudDeviceVideoRemoverConfiguration::displaySettingsURL()
{
    // Plain TCP and TCP video share one card here, though createSettingsURL has a form for each. A
    // link type without a case gives an empty string.
    switch (linkType()) {
    case LinkConfiguration::TypeUDP:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitSimpleUdpVideoCard.qml");
    case LinkConfiguration::TypeTCP:
    case LinkConfiguration::TypeTCPVideo:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitSimpleTcpVideoCard.qml");
    case LinkConfiguration::TypeGB28181:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitSimpleGB28181VideoCard.qml");
    case LinkConfiguration::TypeRTSP:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitSimpleRtspVideoCard.qml");
    case LinkConfiguration::TypeRTMP:
        return QStringLiteral("qrc:/qml/Kestrow/Transmit/TransmitSimpleRTMPVideoCard.qml");
    default:
        return {};
    }
}

QString CloudDeviceVideoRemoverConfiguration::videoQualityName()
{
    return VELKLinkCommonInterface::cameraQualityDescription(videoQuality());
}

bool CloudDeviceVideoRemoverConfiguration::acceptsQualityWhileOffline(uchar quality)
{
    return isOffQuality(quality);
}

void CloudDeviceVideoRemoverConfiguration::setRemoteVideoQuality(uchar quality)
{
    if (isOffQuality(quality)) {
        setStatus(ClosingStatus);
    } else if (isRealQuality(quality)) {
        // An open relay keeps its subscription and only passes the new quality to it. In any other
        // status the relay is opened, and the quality travels as the prepared one: from closed,
        // 131 leads to opening, the link, then onRequestVideoData with 131; choosing 133 after
        // that only emits __updateVideoQuality.
        if (status() == OpenedStatus) {
            emit __updateVideoQuality(quality);
        } else {
            setStatus(OpeningStatus);
        }
    }
}

// ---- device and camera binding ------------------------------------------------------------

bool CloudDeviceVideoRemoverConfiguration::bindDevice(QByteArray deviceID)
{
    // May be called again for the same device. If the lookup gives the same object, its
    // connections are kept and only name, camera, quality lists and online state are refreshed; if
    // it gives none, the lists shrink to "no quality", the relay goes offline and the result is
    // false.
    VELKLinkTerminal *found = RelayCloud::terminal(deviceID);
    if (found != m_terminal) {
        // Rebinding leaves the previous object first: every change of the
        // device list rebinds, and connections must not pile up.
        if (m_terminal) {
            // Drops everything connected from the old device to this relay, the destroyed handler
            // included.
            disconnect(m_terminal, nullptr, this, nullptr);
        }
        // The camera belongs to the old device, so it is let go before the new device is stored.
        detachCamera();
        m_terminal = found;
        if (found) {
            connect(found, &VELKLinkTerminal::onlineStatusChanged, this,
                    &CloudDeviceVideoRemoverConfiguration::onCloudDeviceOnlineStatusChanged);
            connect(found, &VELKLinkTerminal::camerasChanged, this,
                    &CloudDeviceVideoRemoverConfiguration::onCloudDeviceCameraChanged);
            connect(found, &VELKLinkTerminal::remarkChanged, this,
                    &CloudDeviceVideoRemoverConfiguration::onRemarkChanged);
            // The model deletes device objects it drops, at sign-out without
            // a word to the device list's listeners.
            connect(found, &QObject::destroyed, this, [this, found] {
                // Only the address is compared, as the terminal's own part is already destructed
                // when this signal comes. Both pointers are cleared before the status and online
                // changes, so nothing those set off can reach the dying objects.
                if (found == m_terminal) {
                    m_terminal = nullptr;
                    m_camera = nullptr;
                    setStatus(ClosingStatus);
                    setOnline(false);
                }
            });
        }
    }
    // Online and the quality lists change once, to their final values: the
    // relay manager reorders its lists on every online change.
    if (found) {
        setNameFromDevice(found);
        attachCamera(found->cameraByChannel(CameraChannel));
        setOnline(found->onlineStatus());
    } else {
        refreshQualityLists(nullptr);
        setOnline(false);
    }
    return found != nullptr;
}

bool CloudDeviceVideoRemoverConfiguration::unbindDevice(QByteArray)
{
    // Works on the device now bound, whatever ID is passed. The quality lists stay as they are; in
    // onCloudDeviceChanged the bindDevice call that follows brings them up to date.
    detachCamera();
    if (m_terminal) {
        disconnect(m_terminal, nullptr, this, nullptr);
    }
    m_terminal = nullptr;
    setStatus(ClosingStatus);
    setOnline(false);
    return true;
}

void CloudDeviceVideoRemoverConfiguration::attachCamera(VELKLinkCamera *camera)
{
    // Signals are rewired only for another camera object, but the lists and the shown quality are
    // worked out again on each call. A null camera is allowed and leaves just "no quality".
    if (camera != m_camera) {
        detachCamera();
        if (camera) {
            connect(camera, &VELKLinkCamera::supportedVideoQualityChanged, this,
                    &CloudDeviceVideoRemoverConfiguration::onCloudDeviceVideoSupportedQualityChanged);
            connect(camera, &VELKLinkCamera::videoQualityChanged, this,
                    &CloudDeviceVideoRemoverConfiguration::onCameraQualityChanged);
            connect(camera, &QObject::destroyed, this, [this, camera] {
                if (camera == m_camera) {
                    m_camera = nullptr;
                }
            });
        }
        m_camera = camera;
    }
    refreshQualityLists(camera);
    uchar shown = NoQuality;
    // The camera's quality is shown only while this relay is open: a camera at 131 gives 131 for
    // an open relay and 1 for a closed one.
    if (camera && status() == OpenedStatus && isRealQuality(camera->videoQuality())) {
        shown = camera->videoQuality();
    }
    setVideoQualityOnly(shown);
}

void CloudDeviceVideoRemoverConfiguration::detachCamera()
{
    if (m_camera) {
        // This also removes the destroyed handler that would clear the pointer, so the pointer has
        // to be cleared here.
        disconnect(m_camera, nullptr, this, nullptr);
    }
    m_camera = nullptr;
}

void CloudDeviceVideoRemoverConfiguration::refreshQualityLists(VELKLinkCamera *camera)
{
    QList<qint32> qualities;
    if (camera) {
        for (int q : camera->supportedVideoQuality()) {
            qualities.append(q);
        }
    }
    // "No quality" must be on offer whatever the camera lists, because choosing it is how a relay
    // is closed. A camera with 133 and 129 gives 1, 129, 133; no camera gives just 1.
    if (!qualities.contains(NoQuality)) {
        qualities.append(NoQuality);
    }
    // Sorted before the setters compare, so the same qualities in another order cause no change
    // signal.
    std::sort(qualities.begin(), qualities.end());
    setSupportedVideoQualitys(qualities);
    setSupportedVideoQualityNames(qualityNames(qualities));
}

void CloudDeviceVideoRemoverConfiguration::retranslate()
{
    setSupportedVideoQualityNames(qualityNames(supportedVideoQualitys()));
    // Emitted directly because the quality itself has not changed, and setVideoQualityOnly would
    // return without a signal.
    emit videoQualityNameChanged(videoQualityName());
}

void CloudDeviceVideoRemoverConfiguration::onCloudDeviceChanged()
{
    // A signal from anything but the current user model is ignored, as is a relay that has no
    // device ID yet.
    if (sender() != RelayCloud::userModel() || deviceID().isEmpty()) {
        return;
    }
    // A device that left the list must also close its relay, which bindDevice alone does not do on
    // a failed lookup. A device that is merely represented by a new object skips this and is
    // rebound below with its status kept.
    if (!RelayCloud::terminal(deviceID()) && m_terminal) {
        unbindDevice(deviceID());
    }
    bindDevice(deviceID());
}

void CloudDeviceVideoRemoverConfiguration::onDeviceIDChanged(QByteArray deviceID)
{
    bindDevice(deviceID);
}

void CloudDeviceVideoRemoverConfiguration::onCloudDeviceCameraChanged()
{
    auto *terminal = qobject_cast<VELKLinkTerminal *>(sender());
    if (!terminal || terminal != m_terminal) {
        return;
    }
    VELKLinkCamera *camera = terminal->cameraByChannel(CameraChannel);
    // The same camera object needs nothing here, since its own signals report its changes.
    if (camera != m_camera) {
        detachCamera();
        attachCamera(camera);
    }
}

void CloudDeviceVideoRemoverConfiguration::onCloudDeviceVideoSupportedQualityChanged()
{
    if (auto *camera = qobject_cast<VELKLinkCamera *>(sender())) {
        refreshQualityLists(camera);
    }
}

void CloudDeviceVideoRemoverConfiguration::onCameraQualityChanged(uchar quality)
{
    // While the relay is off and shows "no quality", the camera's changes are not its concern.
    // Once open, it follows each report; a value that is not real, such as 0, is shown as 1.
    if (status() != OpenedStatus && videoQuality() == NoQuality) {
        return;
    }
    setVideoQualityOnly(isRealQuality(quality) ? quality : NoQuality);
}

void CloudDeviceVideoRemoverConfiguration::onCloudDeviceOnlineStatusChanged()
{
    if (auto *terminal = qobject_cast<VELKLinkTerminal *>(sender())) {
        setOnline(terminal->onlineStatus());
    }
}

void CloudDeviceVideoRemoverConfiguration::onRemarkChanged()
{
    if (auto *terminal = qobject_cast<VELKLinkTerminal *>(sender())) {
        setNameFromDevice(terminal);
    }
}

// ---- the stream ---------------------------------------------------------------------------

DeviceVideoProtocol *CloudDeviceVideoRemoverConfiguration::videoProtocol()
{
    ConfigurationHook *hook = linkConfiguration() ? linkConfiguration()->hook() : nullptr;
    DeviceVideoProtocol *protocol = hook ? hook->videoProtocol() : nullptr;
    // The hook's protocol goes before the general one. Opening connects to this object and closing
    // disconnects from it, so the link configuration has to give the same answer both times.
    return protocol ? protocol : DeviceVideoProtocol::instance();
}

void CloudDeviceVideoRemoverConfiguration::onRequestVideoData(LinkInterface *link, uchar quality)
{
    using koq::broker::Subscriber;
    ConfigurationHook *hook = linkConfiguration() ? linkConfiguration()->hook() : nullptr;

    // Created without a parent, because Qt does not move an object that has one to another thread.
    auto *subscriber = new koq::broker::WrappableSubscriber;
    subscriber->moveToThread(link->thread());
    // Tied to the link before the link is looked at: a disconnect from now
    // on reaches the subscriber, and one that came before shows below.
    RelayCloud::followLink(link, subscriber, [quality](Subscriber *s) {
        // The broker only hears subscribers that have joined.
        s->setTopicAttribute(VideoQualityAttribute, qualityValue(quality), true);
    });
    // From here on the relay counts on a live link; the signal connections below are made only
    // after this check.
    if (!link->isConnected()) {
        // Gone again before the stream could be asked for; the subscriber
        // never joined anything.
        subscriber->deleteLater();
        setStatusRaw(ClosedStatus);
        return;
    }
    // onCloseVideoData takes this connection away again; without that, each reopening on the same
    // link would add one more call per signal.
    connect(link, &LinkInterface::transmissionChanged, this,
            &CloudDeviceVideoRemoverConfiguration::onLinkTransmissionChanged);
    // Runs in the link's thread, where the write is a direct call.
    connect(subscriber, &Subscriber::message, link,
            [link](const koq::broker::Message &msg) { link->writeByteArray(msg.data()); });
    // With the subscriber as context the attribute is set in the link's thread, and the connection
    // ends when the subscriber is deleted.
    connect(this, &CloudDeviceVideoRemoverConfiguration::__updateVideoQuality, subscriber,
            [subscriber](uchar q) {
                subscriber->setTopicAttribute(VideoQualityAttribute, qualityValue(q), true);
            });

    const koq::broker::Topic topic(deviceID(), CameraChannel);
    DeviceVideoProtocol *protocol = videoProtocol();
    // The hook has first choice and may return another subscriber than the one passed in. If there
    // is no hook or it returns null, the wrapper is cleared and the subscriber joins the device
    // protocol's topic directly.
    Subscriber *delivering = hook ? hook->subscribe(TypeVideo, topic, link, subscriber) : nullptr;
    if (!delivering) {
        subscriber->setWrapper(nullptr);
        delivering = protocol->subscribe(topic, subscriber);
    }
    if (!delivering) {
        qCWarning(lcRelaysRemover) << "No video stream to subscribe to for" << deviceID();
        subscriber->deleteLater();
        emit errorOccurred(tr("设备数据通道不可用"));
        setStatus(ClosingStatus);
        return;
    }
    // Unique, so a second request without a close in between does not have each channel report
    // handled twice.
    connect(protocol, &DeviceVideoProtocol::videoChannelStateChanged, this,
            &CloudDeviceVideoRemoverConfiguration::onVideoChannelStateChanged, Qt::UniqueConnection);

    // Set on the subscriber that was returned, since that is the one that joined the topic.
    delivering->setTopicAttribute(VideoQualityAttribute, qualityValue(quality), true);
    // From this status on, onCameraQualityChanged follows the camera and a new choice goes to the
    // running subscription instead of reopening.
    setStatus(OpenedStatus);
    addTransmissionState(OutboundTransmissionState);
    emit resourceOpenSuccess();
}

void CloudDeviceVideoRemoverConfiguration::onCloseVideoData(LinkInterface *link)
{
    // The subscriber is not handled here: followLink tied it to the link when the stream was
    // requested.
    disconnect(videoProtocol(), &DeviceVideoProtocol::videoChannelStateChanged, this,
               &CloudDeviceVideoRemoverConfiguration::onVideoChannelStateChanged);
    disconnect(link, &LinkInterface::transmissionChanged, this,
               &CloudDeviceVideoRemoverConfiguration::onLinkTransmissionChanged);
    setStatusRaw(ClosedStatus);
    setTransmissionState(NoneTransmissionState);
    setVideoQualityOnly(NoQuality);
    // Needed when the shown quality was already 1: setVideoQualityOnly then sends no signal, a
    // prepared 131 would stay, and choosing 131 to reopen would be dropped as a repeat.
    setPreparedVideoQuality(videoQuality());
    emit resourceCloseSuccess();
}

void CloudDeviceVideoRemoverConfiguration::onVideoChannelStateChanged(DeviceVideoProtocol::Channel channel,
                                                                      DeviceVideoProtocol::ChannelState state)
{
    // Reports for another device or channel are dropped, and so are late ones that arrive when the
    // relay is neither open nor transmitting.
    if (channel.deviceID != deviceID() || channel.channel != CameraChannel ||
        (status() != OpenedStatus && !transmiting())) {
        return;
    }
    switch (state) {
    case DeviceVideoProtocol::ChannelClosed:
        setStatus(ClosingStatus);
        break;
    case DeviceVideoProtocol::ChannelTimeout:
        // A timeout only clears the inbound mark. The relay stays open, and the mark returns when
        // the channel transmits again.
        removeTransmissionState(InboundTransmissionState);
        break;
    case DeviceVideoProtocol::ChannelTransmiting:
        // A camera that already had its quality when the relay opened may report no change, so the
        // quality is read from it once data flows.
        if (videoQuality() == NoQuality && m_camera) {
            const uchar q = m_camera->videoQuality();
            setVideoQualityOnly(isRealQuality(q) ? q : NoQuality);
        }
        addTransmissionState(InboundTransmissionState);
        break;
    }
}

void CloudDeviceVideoRemoverConfiguration::onLinkTransmissionChanged(bool transmitting)
{
    // Outbound follows the link and inbound follows the cloud channel, so either can stop while
    // the other goes on.
    if (transmitting) {
        addTransmissionState(OutboundTransmissionState);
    } else {
        removeTransmissionState(OutboundTransmissionState);
    }
}
