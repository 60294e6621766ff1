/*
 * Owns a list of controllers, one per CID and channel, and creates and deletes them as viewers
 * come and go. Adding a viewer reuses the matching controller or builds one; removing the last
 * viewer deletes it, and so does the user model's report that the device was removed. Pointers
 * returned by the lookups stay owned by this list and become invalid with either kind of deletion,
 * so callers must not keep or delete them.
 */
#include "VideoManager.h"

#include "RenderEnvironment.h"
#include "VELKCloud.h"
#include "VELKLinkUser.h"
#include "VideoViewerController.h"

#include <QLoggingCategory>
#include <QQmlEngine>

#include <algorithm>

namespace {
Q_LOGGING_CATEGORY(lcVideo, "PX.Manager.video")
}

VideoManager::VideoManager(QObject *parent)
    : VideoManager(VELKCloud::instance()->velkLinkUserInstance(), parent)
{
}

// A null user is accepted: controllers are then built without a device, and removed devices are
// not followed.
VideoManager::VideoManager(VELKLinkUser *user, QObject *parent) : QObject(parent), _user(user)
{
    if (_user) {
        connect(_user, &VELKLinkUser::observableDeviceChanged, this, &VideoManager::observableDeviceChanged);
    }
}

VideoManager::~VideoManager()
{
    qDeleteAll(_controllers);
}

VideoViewerController *VideoManager::find(const QString &cid, uchar channel) const
{
    for (VideoViewerController *controller : _controllers) {
        if (controller->cid() == cid && controller->channel() == channel) {
            return controller;
        }
    }
    return nullptr;
}

void VideoManager::addVideoViewerController(int vid, QString cid, uchar channel)
{
    if (VideoViewerController *controller = find(cid, channel)) {
        qCInfo(lcVideo) << "Controller is existed! Adding a video viewer!";
        // The result is not needed: a refused id is logged by the controller, which stays listed
        // with the viewers it had.
        controller->addViewer(vid);
        return;
    }
    auto *controller = new VideoViewerController(
        cid, channel, _user ? _user->getVelkLinkTerminalByCID(cid.toUtf8()) : nullptr, _engine,
        RenderEnvironment::instance()->canUseHawrdAcceleration());
    // A new controller has no viewers, so only an id outside 0 to 7 fails here. It is deleted
    // before being listed, and its destructor takes back any image provider it registered.
    if (!controller->addViewer(vid)) {
        delete controller;
        return;
    }
    _controllers << controller;
    qCInfo(lcVideo) << "The controller with the cid " << cid << "has been added!";
}

void VideoManager::deleteVideoViewerController(int vid, QString cid, uchar channel)
{
    VideoViewerController *controller = find(cid, channel);
    if (!controller) {
        qCWarning(lcVideo) << "Can not find the controller which has a cid called:" << cid;
        return;
    }
    controller->removeViewer(vid);
    if (controller->hasViewers()) {
        qCInfo(lcVideo) << "The Controller contains other video-viewer, it will not be destory";
        return;
    }
    qCInfo(lcVideo) << "The Controller does not contain video viewer anymore, it will be destory";
    _controllers.removeOne(controller);
    delete controller;
}

void VideoManager::deleteVideoViewerControllerByCID(QString cid)
{
    // Moves the controllers to delete behind the others, keeping the order of both groups: for CID
    // A, the list A, B, A, C becomes B, C, A, A. The tail is copied before the erase and deleted
    // after it, so the list does not hold deleted pointers meanwhile.
    const auto end = std::stable_partition(_controllers.begin(), _controllers.end(),
                                           [&](VideoViewerController *c) { return c->cid() != cid; });
    const QList<VideoViewerController *> gone(end, _controllers.end());
    _controllers.erase(end, _controllers.end());
    qDeleteAll(gone);
}

VideoViewerController *VideoManager::getVideoViewerControllerByCID(QString cid, uchar channel)
{
    VideoViewerController *controller = find(cid, channel);
    if (!controller) {
        qCWarning(lcVideo) << "Can not get controller by cid, No video will be show!";
    }
    return controller;
}

VideoViewerController *VideoManager::getNullVideoViewerController()
{
    return nullptr;
}

VideoViewerController *VideoManager::getVideoViewerControllerByVID(int vid)
{
    for (VideoViewerController *controller : qAsConst(_controllers)) {
        if (controller->hasViewer(vid)) {
            return controller;
        }
    }
    return nullptr;
}

void VideoManager::resortVideoViewerController()
{
    // Only the CID is compared; the stable sort leaves the channels of one device in their earlier
    // order.
    std::stable_sort(_controllers.begin(), _controllers.end(),
                     [](VideoViewerController *a, VideoViewerController *b) { return a->cid() < b->cid(); });
}

void VideoManager::observableDeviceChanged(QByteArray trmlCID, bool removed)
{
    // Other changes of a device leave its controllers alone.
    if (removed) {
        deleteVideoViewerControllerByCID(QString::fromUtf8(trmlCID));
    }
}
