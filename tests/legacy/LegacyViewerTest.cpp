// The earlier viewer pipeline: the cloud video manager drops every packet
// it is fed; the viewer manager's controllers per device channel and viewer id.
#include "VELKLinkVideoManager.h"
#include "VideoManager.h"
#include "VideoViewerController.h"

#include "qt_log_capture.h"
#include "qt_printers.h"

#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(LegacyLinkVideo, DropsEveryPacketItIsFed)
{
    VELKLinkVideoManager manager;
    QSignalSpy images(&manager, &VELKLinkVideoManager::imageChanged);
    QSignalSpy ways(&manager, &VELKLinkVideoManager::decoderWayChanged);
    // Fed from a thread of its own, as the cloud's video data thread does.
    std::unique_ptr<QThread> feeder(QThread::create([&] {
        // The channel runs through 0 to 3, so the drop is checked on four channels and not just
        // one.
        for (int i = 0; i < 1000; ++i) {
            manager.videoDataReceived("00AB", uchar(i % 4), 1, QByteArray(1200, char(i)), quint64(i));
        }
    }));
    feeder->start();
    // Waiting for the thread to end makes the totals final before they are read here.
    ASSERT_TRUE(feeder->wait(60000));
    EXPECT_EQ(manager.receivedPackets(), 1000u);
    EXPECT_EQ(manager.droppedPackets(), 1000u);
    // QSignalSpy connects directly, so an emission in the feeder thread would be counted already,
    // with no event loop run here.
    EXPECT_EQ(images.count(), 0);

    QtLogCapture info(QtInfoMsg);
    // Even after 1000 packets the switch is refused with the message that no video data was
    // received: dropped packets do not count as a stream.
    manager.changeDecodingWay("00AB", true, 1);
    ASSERT_EQ(info.size(), 1);
    EXPECT_EQ(info.messages().at(0), QStringLiteral("无效操作，未收到视频数据！"));
    EXPECT_EQ(ways.count(), 0);
    // The key is the CID with the channel appended and no separator.
    EXPECT_EQ(VELKLinkVideoManager::key("00AB", 1), QStringLiteral("00AB1"));
    VELKLinkVideoManager::registerMetaTypes();
    // Qt must find the type by name before it can carry it through a queued connection.
    EXPECT_NE(QMetaType::type("TimeData"), QMetaType::UnknownType);
}

// A controller belongs to a CID and channel, and several viewer ids can share it. It goes when its
// last viewer id is deleted or its device is reported removed.
TEST(LegacyVideoManager, OneControllerPerChannelShownInViewerIdsZeroToSeven)
{
    QQmlEngine engine;
    VELKLinkUser *const noUser = nullptr; // no cloud behind it
    VideoManager manager(noUser);
    manager.setEngine(&engine);

    manager.addVideoViewerController(0, QStringLiteral("00AB"), 1);
    manager.addVideoViewerController(3, QStringLiteral("00AB"), 1);
    manager.addVideoViewerController(3, QStringLiteral("00AB"), 1); // repeated: logged, nothing new
    manager.addVideoViewerController(1, QStringLiteral("00AB"), 2);
    for (int vid : {-1, 8}) {
        manager.addVideoViewerController(vid, QStringLiteral("00CD"), 1);
    }
    // Ids 0 and 3 share the controller of channel 1 and id 1 has that of channel 2, which makes
    // two; -1 and 8 are out of range and add none.
    EXPECT_EQ(manager.controllerCount(), 2);

    VideoViewerController *first = manager.getVideoViewerControllerByCID(QStringLiteral("00AB"), 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(manager.getVideoViewerControllerByVID(3), first);
    // 7 is a valid viewer id, but nothing is shown in it.
    EXPECT_EQ(manager.getVideoViewerControllerByVID(7), nullptr);
    EXPECT_EQ(manager.getNullVideoViewerController(), nullptr);
    // The provider id is the CID in lower case, as QUrl makes the host part of an address, where
    // the id stands.
    EXPECT_EQ(first->imageSource(), QStringLiteral("image://00ab/"));
    EXPECT_NE(engine.imageProvider(QStringLiteral("00ab")), nullptr);

    // The picture is a 1x1 transparent one until frames come.
    auto *provider = static_cast<QQuickImageProvider *>(engine.imageProvider(QStringLiteral("00ab")));
    QSize size;
    const QImage picture = provider->requestImage(QString(), &size, QSize());
    EXPECT_EQ(size, QSize(1, 1));
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);

    // Viewer id 3 still shows this controller, so it has to survive; deleting id 3 as well drops
    // it together with its image provider.
    manager.deleteVideoViewerController(0, QStringLiteral("00AB"), 1);
    EXPECT_EQ(manager.getVideoViewerControllerByCID(QStringLiteral("00AB"), 1), first);
    manager.deleteVideoViewerController(3, QStringLiteral("00AB"), 1);
    EXPECT_EQ(manager.controllerCount(), 1);
    EXPECT_EQ(engine.imageProvider(QStringLiteral("00ab")), nullptr);

    // A device the cloud reports removed takes its controllers along.
    manager.observableDeviceChanged("00AB", false);
    EXPECT_EQ(manager.controllerCount(), 1);
    // The second argument says whether the device was removed: false changed nothing above, true
    // takes the controller of channel 2 that was left.
    manager.observableDeviceChanged("00AB", true);
    EXPECT_EQ(manager.controllerCount(), 0);
}

TEST(LegacyVideoManager, QualityNames)
{
    // 7 has no name and gives an empty string, not the error text, which belongs to code 0.
    const std::pair<int, const char *> names[] = {
        {0, "错误"},   {1, "无质量"}, {129, "自动"},   {130, "流畅"},
        {131, "标清"}, {132, "高清"}, {133, "全高清"}, {7, ""},
    };
    for (const auto &[code, name] : names) {
        EXPECT_EQ(VideoViewerController::qualityName(code), QString::fromUtf8(name)) << code;
    }
}

} // namespace
