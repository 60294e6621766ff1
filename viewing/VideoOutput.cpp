/*
 * Mirrors one device camera channel from the user's device model into properties and runs the
 * backend thread that delivers its pictures. open() binds user, terminal and camera in turn, then
 * starts the backend; later model signals rebind whatever was replaced. State flows one way:
 * camera and decoder reports reach the stored values through setters that emit on a real change,
 * while user requests go out as signals to the backend and leave the stored values alone. Closing
 * cuts the backend's connections first, then waits for its thread.
 */
#include "VideoOutput.h"

#include "DeviceVideoProtocol.h"
#include "VELKCloud.h"
#include "VELKLinkCamera.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"
#include "VideoOutputBackend.h"

#include <algorithm>

namespace {

// The device's name over its picture: the remark, or the CID while the
// remark is empty (a device nobody has named yet).
QString shownName(const VELKLinkTerminal *terminal)
{
    const QString remark = terminal->remark();
    // Trimming is for the test only: a remark of blanks gives the CID, but " Door " is shown with
    // its blanks.
    return remark.trimmed().isEmpty() ? terminal->cid() : remark;
}

} // namespace

VideoOutput::VideoOutput(QObject *parent) : QObject(parent) {}

VideoOutput::~VideoOutput()
{
    close();
}

void VideoOutput::setFrameSource(DeviceVideoProtocol *source)
{
    m_frameSource = source;
}

void VideoOutput::setUserModel(VELKLinkUser *user)
{
    m_user = user;
}

VELKLinkUser *VideoOutput::user() const
{
    // The pointer is guarded, so once a model that was set is destroyed, the cloud's user takes
    // over again.
    if (m_user) {
        return m_user;
    }
    VELKCloud *cloud = VELKCloud::instance();
    return cloud ? cloud->velkLinkUserInstance() : nullptr;
}

uchar VideoOutput::normalisedQuality(int quality)
{
    // Codes outside 129 to 133 collapse to QualityNone: 131 stays 131, while 0, 128 and 134 become
    // 1.
    return quality >= QualityFirst && quality <= QualityLast ? uchar(quality) : QualityNone;
}

QString VideoOutput::videoQualityName() const
{
    return VELKLinkCommonInterface::cameraQualityDescription(m_videoQuality);
}

void VideoOutput::open()
{
    if (m_backend) {
        return;
    }
    if (VELKLinkUser *u = user()) {
        connect(u, &VELKLinkUser::observableDeviceChanged, this, &VideoOutput::onCloudDeviceChanged,
                Qt::UniqueConnection);
    }
    // Binding comes before the backend starts because it fills m_videoQuality from the camera,
    // which the end of this method reads.
    if (!m_deviceID.isEmpty()) {
        bindDevice();
    }
    m_backend = new VideoOutputBackend;
    if (m_frameSource) {
        m_backend->setFrameSource(m_frameSource);
    }
    // Plain calls into the backend are fine here, as its thread does not run yet. Device and
    // channel must be in place before the first quality arrives, since that makes the subscription
    // from them.
    m_backend->setDeviceID(m_deviceID);
    m_backend->setChannel(m_channel);
    // Kept so that requestClose() can cut exactly these. The decoder's report goes to
    // setDecoderTypeOnly(), which just stores it; setDecoderType() would send it back as a new
    // request.
    m_backendConnections = {
        connect(this, &VideoOutput::_setVideoQuality, m_backend, &VideoOutputBackend::setVideoQuality),
        connect(this, &VideoOutput::_setDecoderType, m_backend, &VideoOutputBackend::setDecoderType),
        connect(m_backend, &VideoOutputBackend::decoderTypeChanged, this, &VideoOutput::setDecoderTypeOnly),
        connect(m_backend, &VideoOutputBackend::renderImage, this, &VideoOutput::onRenderImage),
    };
    setDecoderTypeOnly(m_backend->decoderType());
    // The first quality is what makes the backend subscribe. With QualityNone it starts idle and
    // waits for setVideoQuality().
    if (m_videoQuality != QualityNone) {
        m_backend->setVideoQuality(m_videoQuality);
    }
    m_backend->start(QThread::InheritPriority);
}

void VideoOutput::requestClose()
{
    if (!m_backend) {
        return;
    }
    // Cut before the backend is told to end, so that nothing it emits from here on is passed to
    // this output. m_backend stays set: finishClose() still needs it.
    for (const QMetaObject::Connection &c : qAsConst(m_backendConnections)) {
        disconnect(c);
    }
    m_backendConnections.clear();
    m_backend->requestClose();
}

void VideoOutput::finishClose(int waitMs)
{
    if (!m_backend) {
        return;
    }
    VideoOutputBackend *backend = m_backend;
    m_backend = nullptr;
    // A backend that is still running cannot be deleted, as destroying a running QThread aborts
    // the program. After a timeout it is therefore handed over instead of holding up the caller.
    if (backend->waitClosed(waitMs)) {
        delete backend;
    } else {
        VideoOutputBackend::deleteWhenFinished(backend);
    }
}

void VideoOutput::close()
{
    requestClose();
    finishClose(CloseWaitMs);
}

// ---- device and camera ------------------------------------------------------------------------

void VideoOutput::bindDevice()
{
    VELKLinkUser *u = user();
    VELKLinkTerminal *terminal = u ? u->getVelkLinkTerminalByCID(m_deviceID) : nullptr;
    // m_terminal turns null by itself when the old object is destroyed, so this concerns an old
    // terminal that is still alive and could go on reporting.
    if (m_terminal && m_terminal != terminal) {
        // The device list was reloaded and the device object replaced.
        disconnect(m_terminal, nullptr, this, nullptr);
    }
    m_terminal = terminal;
    // An unknown device counts as offline without a camera. Its name is left as it was, so the
    // viewer keeps its last title.
    if (!terminal) {
        bindCamera(nullptr);
        setDeviceOnline(false);
        return;
    }
    // bindDevice() runs again on every device change, often with the same terminal;
    // Qt::UniqueConnection keeps each slot from then being called twice per signal.
    connect(terminal, &VELKLinkTerminal::remarkChanged, this, &VideoOutput::onRemarkChanegd,
            Qt::UniqueConnection);
    connect(terminal, &VELKLinkTerminal::onlineStatusChanged, this, &VideoOutput::onOnlineStatusChanged,
            Qt::UniqueConnection);
    connect(terminal, &VELKLinkTerminal::camerasChanged, this, &VideoOutput::onCloudDeviceCameraChanged,
            Qt::UniqueConnection);
    bindCamera(terminal->cameraByChannel(m_channel));
    setDeviceName(shownName(terminal));
    setDeviceOnline(terminal->onlineStatus());
}

// Null is a valid camera: the quality becomes QualityNone and the supported list holds just that
// code.
void VideoOutput::bindCamera(VELKLinkCamera *camera)
{
    // Bound again on every change of the user's devices: the old
    // connections go first, so that none is made twice.
    unbindCamera();
    uchar quality = QualityNone;
    if (camera) {
        m_cameraConnections = {
            connect(camera, &VELKLinkCamera::supportedVideoQualityChanged, this,
                    &VideoOutput::onCloudDeviceVideoSupportedQualityChanged),
            connect(camera, &VELKLinkCamera::videoQualityChanged, this, &VideoOutput::onCameraQualityChanged),
        };
        refreshSupportedQualities(camera);
        quality = normalisedQuality(camera->videoQuality());
    } else {
        refreshSupportedQualities(nullptr);
    }
    storeQuality(quality);
    m_camera = camera;
}

void VideoOutput::unbindCamera()
{
    for (const QMetaObject::Connection &c : qAsConst(m_cameraConnections)) {
        disconnect(c);
    }
    m_cameraConnections.clear();
    m_camera = nullptr;
}

void VideoOutput::refreshSupportedQualities(const VELKLinkCamera *camera)
{
    QList<qint32> qualities;
    if (camera) {
        for (int q : camera->supportedVideoQuality()) {
            qualities.append(q);
        }
    }
    // The list is never published empty; without a camera, or with one that reports nothing, it is
    // [1].
    if (qualities.isEmpty()) {
        qualities.append(QualityNone);
    }
    // Sorted before the names are made, so that both lists run in parallel: {131, 129} becomes
    // {129, 131}, and entry 0 of the names describes 129.
    std::sort(qualities.begin(), qualities.end());
    setSupportedVideoQualitys(qualities);
    setSupportedVideoQualityNames(qualityNames(qualities));
}

QStringList VideoOutput::qualityNames(const QList<qint32> &qualities)
{
    QStringList names;
    for (qint32 q : qualities) {
        names.append(VELKLinkCommonInterface::cameraQualityDescription(uchar(q)));
    }
    return names;
}

void VideoOutput::retranslate()
{
    setSupportedVideoQualityNames(qualityNames(m_supportedVideoQualitys));
    // Emitted without a comparison because this name is not stored: videoQualityName() looks it up
    // at each call, so there is no old text to compare with.
    emit videoQualityNameChanged(videoQualityName());
}

// Takes what the camera reports and tells the listeners, not the backend. Were it to send a
// request as well, each report would come back to the camera as a new order.
void VideoOutput::storeQuality(uchar quality)
{
    if (quality == m_videoQuality) {
        return;
    }
    m_videoQuality = quality;
    emit videoQualityChanged(quality);
    emit videoQualityNameChanged(videoQualityName());
}

void VideoOutput::onCloudDeviceChanged()
{
    // A user model that has since been replaced may still be connected and emit; its changes are
    // ignored.
    if (sender() != user() || m_deviceID.isEmpty()) {
        return;
    }
    bindDevice();
}

void VideoOutput::onCloudDeviceCameraChanged()
{
    auto *terminal = qobject_cast<VELKLinkTerminal *>(sender());
    if (!terminal) {
        return;
    }
    VELKLinkCamera *camera = terminal->cameraByChannel(m_channel);
    // The same camera object keeps its connections and values. Only a replaced, added or removed
    // one needs binding.
    if (camera != m_camera) {
        bindCamera(camera);
    }
}

void VideoOutput::onCloudDeviceVideoSupportedQualityChanged()
{
    if (auto *camera = qobject_cast<VELKLinkCamera *>(sender())) {
        refreshSupportedQualities(camera);
    }
}

void VideoOutput::onCameraQualityChanged(uchar quality)
{
    storeQuality(normalisedQuality(quality));
}

void VideoOutput::onRemarkChanegd()
{
    if (auto *terminal = qobject_cast<VELKLinkTerminal *>(sender())) {
        setDeviceName(shownName(terminal));
    }
}

void VideoOutput::onOnlineStatusChanged()
{
    // A terminal that is no longer the bound one must not change the online state.
    if (auto *terminal = qobject_cast<VELKLinkTerminal *>(sender()); terminal && terminal == m_terminal) {
        setDeviceOnline(terminal->onlineStatus());
    }
}

// ---- properties ------------------------------------------------------------------------------

void VideoOutput::setDeviceID(const QByteArray &deviceID)
{
    if (m_deviceID == deviceID) {
        return;
    }
    // Only stored and announced here. open() passes the value to the backend and looks the device
    // up by it, so it has to be set before.
    m_deviceID = deviceID;
    emit deviceIDChanged(deviceID);
}

void VideoOutput::setChannel(uchar channel)
{
    if (m_channel == channel) {
        return;
    }
    m_channel = channel;
    emit channelChanged(channel);
}

void VideoOutput::setDeviceName(const QString &deviceName)
{
    if (m_deviceName == deviceName) {
        return;
    }
    m_deviceName = deviceName;
    emit deviceNameChanged(deviceName);
}

void VideoOutput::setDeviceOnline(bool online)
{
    if (m_deviceOnline == online) {
        return;
    }
    m_deviceOnline = online;
    emit deviceOnlineChanged(online);
}

void VideoOutput::setSupportedVideoQualitys(const QList<qint32> &qualities)
{
    if (m_supportedVideoQualitys == qualities) {
        return;
    }
    m_supportedVideoQualitys = qualities;
    emit supportedVideoQualitysChanged(qualities);
}

void VideoOutput::setSupportedVideoQualityNames(const QStringList &names)
{
    if (m_supportedVideoQualityNames == names) {
        return;
    }
    m_supportedVideoQualityNames = names;
    emit supportedVideoQualityNamesChanged(names);
}

void VideoOutput::setDecoderTypeOnly(uchar decoderType)
{
    if (m_decoderType == decoderType) {
        return;
    }
    m_decoderType = decoderType;
    emit decoderTypeChanged(decoderType);
}

void VideoOutput::setDecoderType(uchar decoderType)
{
    emit _setDecoderType(decoderType);
}

void VideoOutput::setVideoQuality(uchar videoQuality)
{
    // Connected to the backend only between open() and requestClose(); a request made outside that
    // time is not kept for later.
    emit _setVideoQuality(videoQuality);
}

void VideoOutput::onDecoderTypeChanged(VideoDecoderController::DecoderType type)
{
    emit decoderTypeChanged(uchar(type));
}

// The backend emits this from its pacing thread, so the automatic connection queues it and the
// slot runs in the output's own thread. QImage shares its pixels, so the hop copies none.
void VideoOutput::onRenderImage(QImage img)
{
    emit renderImage(img);
}
