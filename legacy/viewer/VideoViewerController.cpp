/*
 * Joins one camera channel to the viewer ids showing it and gives QML its name, quality and
 * picture address. The constructor looks up the camera and registers an image provider with the
 * engine; the destructor withdraws it. Device, camera and engine are held by QPointer, which turns
 * null when they are destroyed, so the methods test them before use.
 */
#include "VideoViewerController.h"

#include "VELKLinkCamera.h"
#include "VELKLinkTerminal.h"
#include "VideoImageProvider.h"

#include <QLoggingCategory>
#include <QQmlEngine>

namespace {
Q_LOGGING_CATEGORY(lcController, "PX.Controller.video")
}

VideoViewerController::VideoViewerController(const QString &cid, uchar channel, VELKLinkTerminal *device,
                                             QQmlEngine *engine, bool hardwareDecoding, QObject *parent)
    : QObject(parent), _cid(cid), _channel(channel), _device(device), _engine(engine),
      _decodeWay(hardwareDecoding ? 1 : 0)
{
    // Without a device the name stays empty and the camera null, and the supported qualities are
    // then an empty list.
    if (device) {
        _deviceName = device->remark();
        _camera = device->cameraByChannel(channel);
    }
    if (_camera) {
        _videoQuality = _camera->videoQuality();
        connect(_camera, &VELKLinkCamera::supportedVideoQualityChanged, this,
                &VideoViewerController::supportedVideoQualityChanged);
    }
    // One provider per CID: a second channel of the same device shows in
    // the first one's pictures rather than replacing its provider.
    if (_engine && !_engine->imageProvider(_cid.toLower())) {
        _provider = new VideoImageProvider;
        _engine->addImageProvider(_cid.toLower(), _provider);
    }
}

VideoViewerController::~VideoViewerController()
{
    // Only the controller that registered the provider may remove it; a second channel's
    // controller has a null _provider and leaves it in place. The engine deletes the provider on
    // removal.
    if (_engine && _provider && _engine->imageProvider(_cid.toLower()) == _provider) {
        _engine->removeImageProvider(_cid.toLower());
    }
    qCInfo(lcController) << "GoodBye video-viewer-controller:" << _cid;
}

QString VideoViewerController::imageSource() const
{
    return QStringLiteral("image://%1/").arg(_cid.toLower());
}

QList<int> VideoViewerController::supportedVideoQuality() const
{
    return _camera ? _camera->supportedVideoQuality() : QList<int>();
}

QStringList VideoViewerController::supportedVideoQualityName() const
{
    QStringList names;
    // Keeps the order of supportedVideoQuality(), with an empty name for an unknown code, so one
    // index fits both lists.
    for (int quality : supportedVideoQuality()) {
        names << qualityName(quality);
    }
    return names;
}

QObject *VideoViewerController::device() const
{
    return _device.data();
}

QObject *VideoViewerController::camera() const
{
    return _camera.data();
}

bool VideoViewerController::addViewer(int vid)
{
    // Ids 0 and 7 pass; -1 and 8 are refused.
    if (vid < 0 || vid >= MaximumViewers) {
        qCWarning(lcController) << "Invalid viewer id! The value of vid is between 0 to 7.";
        return false;
    }
    if (_viewers.contains(vid)) {
        qCWarning(lcController) << "The viewer is contained! It will not be added again!";
        return false;
    }
    _viewers << vid;
    return true;
}

void VideoViewerController::removeViewer(int vid)
{
    _viewers.removeAll(vid);
}

void VideoViewerController::updateVideoQuality(int vid, uchar videoQuality)
{
    // Only a viewer attached to this controller may change the quality; the call is otherwise
    // ignored without a signal.
    if (!_viewers.contains(vid)) {
        return;
    }
    _videoQuality = videoQuality;
    emit videoQualityChanged();
}

QString VideoViewerController::qualityName(int quality)
{
    switch (quality) {
    case 0:
        return tr("错误");
    case 1:
        return tr("无质量");
    case 129:
        return tr("自动");
    case 130:
        return tr("流畅");
    case 131:
        return tr("标清");
    case 132:
        return tr("高清");
    case 133:
        return tr("全高清");
    default:
        return QString();
    }
}
