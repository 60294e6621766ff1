// Viewers end to end against the cloud simulator, as the program runs them:
// the cloud library signed in, the device protocols and the H.265 framer in
// the library's video data thread, the viewer manager's outputs on the
// signed-in user's devices. A viewer of a camera opens the channel at the
// cloud with the camera's quality, shows the pictures of the simulator's
// capture (PSNR against FFmpeg's decoding of it), asks for a new quality and
// follows the camera once the cloud accepts, shares one stream between
// slots, and the last slot to let go closes the channel at the cloud. A
// viewer whose device went away plays again once it is back, and one closed
// meanwhile stays closed. Pictures are given their time while the UDP link
// that carries them is signed in: on a busy machine the simulator may leave
// its heartbeats unanswered long enough for the link to sign in again.
#include "CloudDeviceVideoH265Framer.h"
#include "DeviceVideoH264Framer.h"
#include "StreamsPeer.h"
#include "VELKLinkCamera.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkTerminalsManager.h"
#include "VideoOutput.h"
#include "VideoViewManager.h"
#include "VideoViewSource.h"
#include "stretched_wait.h"

#include "qt_printers.h"
#include "sim_video_capture.h"
#include "viewing_test_support.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr int WaitMs = 20000;
const QByteArray Alice1 = QByteArrayLiteral("T-DEMO-ALICE-0000001");

// Channel 0 at 131; channel 1 reports no video (0) until a quality is
// chosen; channel 2 for the quality change; channel 3 for the shared slots.
const char *DataFile = R"({
  "appKey": "QZ7TX2LW5NB0R8YH3MVE",
  "accounts": [
    {"cid": "U-DEMO-ALICE-0000001", "phone": "13800000001", "email": "alice@example.com",
     "password": "alice-pass", "nickname": "Alice"}
  ],
  "terminals": [
    {"cid": "T-DEMO-ALICE-0000001", "owner": "alice@example.com", "online": true, "remark": "Survey drone",
     "cameras": [
       {"channel": 0, "state": 129, "videoQualities": [132, 129, 131], "videoQuality": 131},
       {"channel": 1, "state": 129, "videoQualities": [129, 131], "videoQuality": 0},
       {"channel": 2, "state": 129, "videoQualities": [129, 131, 132], "videoQuality": 131},
       {"channel": 3, "state": 129, "videoQualities": [131], "videoQuality": 131}]}
  ]
})";

class ViewerPeer : public StreamsPeer
{
protected:
    static void SetUpTestSuite()
    {
        startStreams(DataFile);
        if (!started) {
            return;
        }
        // As the program does, right after the device protocols.
        startDeviceVideoFramers();
        events = new QSignalSpy(sim, &CloudSimulator::eventReceived);
        if (vt::ffmpegProgram().isEmpty()) {
            return;
        }
        const QString path = work().filePath(QStringLiteral("capture.hevc"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(simcapture::elementaryStream());
            f.close();
        }
        reference() = vt::referencePictures(path, 320, 240, &referenceError());
    }
    static void TearDownTestSuite()
    {
        delete events;
        events = nullptr;
        stopStreams();
    }

    void SetUp() override
    {
        if (vt::ffmpegProgram().isEmpty()) {
            GTEST_SKIP() << "ffmpeg is not installed (package ffmpeg)";
        }
        signIn();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_GE(reference().size(), 30) << referenceError().toStdString();
        // The device model as the viewers read it: the device and its cameras.
        ASSERT_EVENTUALLY(camera(0) && camera(1) && camera(2) && camera(3) &&
                              camera(3)->supportedVideoQuality().size() == 1,
                          WaitMs);
        baseSeq = sim->status().value(QStringLiteral("lastSeq")).toInt();
        manager = std::make_unique<VideoViewManager>(8);
    }

    void TearDown() override
    {
        manager.reset();
        if (started) {
            ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
        }
    }

    // Until the cloud has answered the camera's quality query.
    static bool cameraAt(uchar channel, uchar quality)
    {
        return kestrow_test::waitFor(
            [&] { return camera(channel) && camera(channel)->videoQuality() == quality; }, WaitMs);
    }

    static VELKLinkCamera *camera(uchar channel)
    {
        VELKLinkTerminal *t = user->getVelkLinkTerminalByCID(Alice1);
        return t ? t->cameraByChannel(channel) : nullptr;
    }

    // The simulator's video stream events of this test, as "what channel
    // quality" for the device.
    QStringList streamEvents(int channel) const
    {
        QStringList out;
        for (const QList<QVariant> &args : qAsConst(*events)) {
            const QJsonObject e = args.at(0).toJsonObject();
            if (e.value(QStringLiteral("event")).toString() != QLatin1String("stream") ||
                e.value(QStringLiteral("seq")).toInt() <= baseSeq ||
                e.value(QStringLiteral("stream")).toString() != QLatin1String("video") ||
                e.value(QStringLiteral("cid")).toString() != QLatin1String(Alice1) ||
                e.value(QStringLiteral("channel")).toInt() != channel) {
                continue;
            }
            out.append(e.value(QStringLiteral("what")).toString() + QLatin1Char(' ') +
                       QString::number(e.value(QStringLiteral("quality")).toInt()));
        }
        return out;
    }

    VideoViewSource *view(int slot) const { return manager->videoViewList().at(slot); }

    static void setOnline(bool online)
    {
        ASSERT_TRUE(sim->command(QStringLiteral("terminal_online"),
                                 {{QStringLiteral("cid"), QString::fromLatin1(Alice1)},
                                  {QStringLiteral("online"), online}})
                        .value(QStringLiteral("ok"))
                        .toBool());
    }

    // The device goes away: the cloud ends the channel's stream, telling
    // the program (notify) or not.
    static void goOffline(uchar channel, bool notify)
    {
        setOnline(false);
        ASSERT_TRUE(
            sim->command(QStringLiteral("drop_stream"), {{QStringLiteral("cid"), QString::fromLatin1(Alice1)},
                                                         {QStringLiteral("channel"), channel},
                                                         {QStringLiteral("notify"), notify}})
                .value(QStringLiteral("ok"))
                .toBool());
    }

    // Every picture is one of the capture's (FFmpeg's decoding, PSNR >= 40
    // dB), in the capture's order from where the viewer came in.
    static void expectCapturePictures(const QList<QImage> &pictures)
    {
        int previous = -1;
        for (int i = 0; i < pictures.size(); ++i) {
            int index = -1;
            const double best = vt::bestPsnr(pictures.at(i), reference(), &index);
            EXPECT_GE(best, 40.0) << "picture " << i << " is none of the capture's";
            if (previous >= 0) {
                const int step = (index - previous + reference().size()) % reference().size();
                EXPECT_TRUE(step >= 1 && step <= reference().size() / 2)
                    << "picture " << i << " is capture picture " << index << " after " << previous;
            }
            previous = index;
        }
    }

    static QTemporaryDir &work()
    {
        static QTemporaryDir dir;
        return dir;
    }
    static QList<QImage> &reference()
    {
        static QList<QImage> pictures;
        return pictures;
    }
    static QString &referenceError()
    {
        static QString error;
        return error;
    }

    static inline QSignalSpy *events = nullptr;
    int baseSeq = 0;
    std::unique_ptr<VideoViewManager> manager;
};

TEST_F(ViewerPeer, AViewerOpensTheChannelAtTheCamerasQualityAndShowsItsPictures)
{
    ASSERT_TRUE(cameraAt(0, 131));
    manager->setVideoParameterByIndex(0, Alice1, 0);
    ASSERT_NE(view(0), nullptr);
    vt::RecordingSurface surface;
    view(0)->setVideoSurface(&surface);

    // What the view shows of the stream, from the user's device model.
    EXPECT_EQ(view(0)->deviceName(), QStringLiteral("Survey drone"));
    EXPECT_EQ(view(0)->videoQuality(), 131);
    EXPECT_EQ(view(0)->videoQualityName(), VELKLinkCommonInterface::cameraQualityDescription(131));
    EXPECT_EQ(view(0)->supportedVideoQualitys(), (QList<qint32>{129, 131, 132}));
    EXPECT_EQ(view(0)->supportedVideoQualityNames(),
              (QStringList{VELKLinkCommonInterface::cameraQualityDescription(129),
                           VELKLinkCommonInterface::cameraQualityDescription(131),
                           VELKLinkCommonInterface::cameraQualityDescription(132)}));

    ASSERT_EVENTUALLY(streamEvents(0).contains(QStringLiteral("open 131")), WaitMs);
    ASSERT_TRUE(whileSignedIn([&] { return surface.pictures.size() >= 45; }, WaitMs));
    expectCapturePictures(surface.pictures);
    EXPECT_EQ(surface.startFormats.first().frameSize(), QSize(320, 240));
    // Hardware where this machine has it; otherwise the viewer went on in
    // software, and either way it decodes.
    EXPECT_NE(view(0)->decoderType(), VideoViewSource::NoneDecoder);

    // Closed at the cloud (with quality 0) once the last viewer is gone.
    manager->clear();
    ASSERT_EVENTUALLY(streamEvents(0).size() >= 2, WaitMs);
    EXPECT_EQ(streamEvents(0), (QStringList{QStringLiteral("open 131"), QStringLiteral("close 0")}));
}

TEST_F(ViewerPeer, AQualityChangeIsAskedOfTheCloudAndShownOnceItAccepts)
{
    ASSERT_TRUE(cameraAt(2, 131));
    manager->setVideoParameterByIndex(0, Alice1, 2);
    vt::RecordingSurface surface;
    view(0)->setVideoSurface(&surface);
    ASSERT_TRUE(whileSignedIn([&] { return surface.pictures.size() >= 5; }, WaitMs));
    QSignalSpy qualities(view(0), &VideoViewSource::videoQualityChanged);
    QSignalSpy names(view(0), &VideoViewSource::videoQualityNameChanged);

    view(0)->setVideoQuality(132);
    EXPECT_EQ(view(0)->videoQuality(), 131) << "a request: the camera has not changed yet";
    ASSERT_EVENTUALLY(streamEvents(2).contains(QStringLiteral("quality 132")), WaitMs);
    ASSERT_EVENTUALLY(view(0)->videoQuality() == 132, WaitMs);
    // The user model passes 1 on the way (a successful transmission reply
    // sets the camera to "none" before its quality notice sets 132).
    ASSERT_FALSE(qualities.isEmpty());
    EXPECT_EQ(qualities.last().first().toInt(), 132);
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.last().first().toString(), VELKLinkCommonInterface::cameraQualityDescription(132));
    EXPECT_EQ(streamEvents(2), (QStringList{QStringLiteral("open 131"), QStringLiteral("quality 132")}))
        << "the same channel, asked again: not opened a second time";

    // The picture goes on.
    const int before = surface.pictures.size();
    ASSERT_TRUE(whileSignedIn([&] { return surface.pictures.size() >= before + 15; }, WaitMs));
    expectCapturePictures(surface.pictures);
}

TEST_F(ViewerPeer, ACameraWithoutVideoIsOpenedOnlyWhenAQualityIsChosen)
{
    manager->setVideoParameterByIndex(0, Alice1, 1);
    vt::RecordingSurface surface;
    view(0)->setVideoSurface(&surface);
    EXPECT_EQ(view(0)->videoQuality(), VideoOutput::QualityNone);
    EXPECT_EQ(view(0)->supportedVideoQualitys(), (QList<qint32>{129, 131}));

    view(0)->setVideoQuality(131);
    ASSERT_EVENTUALLY(!streamEvents(1).isEmpty(), WaitMs);
    EXPECT_EQ(streamEvents(1).first(), QStringLiteral("open 131")) << "nothing was opened before";
    ASSERT_TRUE(whileSignedIn([&] { return surface.pictures.size() >= 15; }, WaitMs));
    expectCapturePictures(surface.pictures);
    ASSERT_EVENTUALLY(view(0)->videoQuality() == 131, WaitMs);
}

TEST_F(ViewerPeer, SlotsOfOneChannelShareOneStreamAndTheLastToLeaveClosesIt)
{
    ASSERT_TRUE(cameraAt(3, 131));
    manager->setVideoParameterByIndex(3, Alice1, 3);
    manager->setVideoParameterByIndex(5, Alice1, 3);
    ASSERT_EQ(manager->outputs().size(), 1);
    EXPECT_EQ(view(3)->output(), view(5)->output());
    EXPECT_EQ(view(3)->output()->useCount(), 2);
    vt::RecordingSurface three;
    vt::RecordingSurface five;
    view(3)->setVideoSurface(&three);
    view(5)->setVideoSurface(&five);
    ASSERT_TRUE(
        whileSignedIn([&] { return three.pictures.size() >= 10 && five.pictures.size() >= 10; }, WaitMs));
    expectCapturePictures(three.pictures);
    expectCapturePictures(five.pictures);

    // Slot 3 lets go: the stream goes on for slot 5.
    manager->setVideoParameterByIndex(3, QByteArray());
    EXPECT_EQ(manager->videoViewCount(), 1u);
    const int before = five.pictures.size();
    ASSERT_TRUE(whileSignedIn([&] { return five.pictures.size() >= before + 15; }, WaitMs));
    EXPECT_EQ(streamEvents(3), QStringList{QStringLiteral("open 131")}) << "opened once, still open";

    manager->setVideoParameterByIndex(5, QByteArray());
    EXPECT_TRUE(manager->outputs().isEmpty());
    ASSERT_EVENTUALLY(streamEvents(3).size() == 2, WaitMs);
    EXPECT_EQ(streamEvents(3).last(), QStringLiteral("close 0"));
    ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
}

TEST_F(ViewerPeer, RenamingTheDeviceRenamesItsViewers)
{
    manager->setVideoParameterByIndex(0, Alice1, 1);
    manager->setVideoParameterByIndex(1, Alice1, 0);
    QSignalSpy names(view(1), &VideoViewSource::deviceNameChanged);
    QSignalSpy renamed(user->velkLinkDevicesManagerInstance(), &VELKLinkTerminalsManager::modifyTrmlResultChanged);
    user->velkLinkDevicesManagerInstance()->modifyTrmlRemark(Alice1, QStringLiteral("测绘无人机"));
    ASSERT_TRUE(renamed.wait(WaitMs));
    EXPECT_TRUE(renamed.first().first().toBool());
    // The device list read again, as the devices view does after a rename.
    user->velkLinkDevicesManagerInstance()->queryTrmlInfo();
    ASSERT_EVENTUALLY(view(0)->deviceName() == QStringLiteral("测绘无人机") &&
                          view(1)->deviceName() == QStringLiteral("测绘无人机"),
                      WaitMs);
    EXPECT_EQ(names.size(), 1);
    renamed.clear();
    user->velkLinkDevicesManagerInstance()->modifyTrmlRemark(Alice1, QStringLiteral("Survey drone"));
    ASSERT_TRUE(renamed.wait(WaitMs));
    user->velkLinkDevicesManagerInstance()->queryTrmlInfo();
    ASSERT_EVENTUALLY(view(0)->deviceName() == QStringLiteral("Survey drone"), WaitMs);

    // Without a remark the device goes by its CID over its picture.
    VELKLinkTerminal *terminal = user->getVelkLinkTerminalByCID(Alice1);
    ASSERT_TRUE(terminal);
    terminal->setRemark(QString());
    ASSERT_EVENTUALLY(view(0)->deviceName() == QString::fromLatin1(Alice1), WaitMs);
    terminal->setRemark(QStringLiteral("Survey drone"));
    ASSERT_EVENTUALLY(view(0)->deviceName() == QStringLiteral("Survey drone"), WaitMs);
}

// The timestamps of the whole frames the H.265 framer publishes for a
// channel, as a consumer beside the viewer sees them.
class FramerFrames : public QObject
{
public:
    explicit FramerFrames(uchar channel) : subscriber(new koq::broker::Subscriber)
    {
        connect(subscriber, &koq::broker::Subscriber::message, this,
                [this](const koq::broker::Message &m) { timestamps.append(quint32(m.timestamp())); });
        connect(subscriber, &koq::broker::Subscriber::unsubscribed, subscriber, &QObject::deleteLater);
        if (!CloudDeviceVideoH265Framer::instance()->subscribe(koq::broker::Topic(Alice1, channel),
                                                               subscriber)) {
            delete subscriber;
        }
    }
    ~FramerFrames() override
    {
        if (subscriber) {
            subscriber->unsubscribe();
        }
    }
    // How often a frame is earlier than the one before it.
    int backInTime() const
    {
        int n = 0;
        for (int i = 1; i < timestamps.size(); ++i) {
            n += qint32(timestamps[i] - timestamps[i - 1]) < 0 ? 1 : 0;
        }
        return n;
    }

    QPointer<koq::broker::Subscriber> subscriber;
    QList<quint32> timestamps;
};

// The device goes away while its viewer plays and comes back: the viewer
// says so meanwhile, the channel is asked for again at the same quality,
// and the new stream's pictures are shown from its first frame on (its
// numbers start behind the old stream's). Whether the cloud tells the
// program that the channel ended or the data just stops.
TEST_F(ViewerPeer, AViewerWhoseDeviceComesBackPlaysAgain)
{
    // A gap as short as this one goes unnoticed by the watcher's data
    // check, as a device's quick return does.
    const DataTransmissionWatcher::Timings timings = videoWatcher->timings();
    DataTransmissionWatcher::Timings patient = timings;
    patient.dataTimeout = 600000;
    videoWatcher->setTimings(patient);
    const auto restore = qScopeGuard([timings] { videoWatcher->setTimings(timings); });

    const struct
    {
        const char *name;
        bool notify;
    } cases[] = {
        {"the data just stops", false},
        {"the cloud ends the channel", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A camera watched before reports no quality: the view asks for one.
        manager->setVideoParameterByIndex(0, Alice1, 3);
        view(0)->setVideoQuality(131);
        vt::RecordingSurface surface;
        view(0)->setVideoSurface(&surface);
        auto frames = std::make_unique<FramerFrames>(3);
        ASSERT_TRUE(frames->subscriber);
        ASSERT_TRUE(whileSignedIn([&] { return surface.pictures.size() >= 90; }, WaitMs));
        // The cloud's word that the device is online (this run's model has
        // not asked for the states of its devices).
        setOnline(true);
        ASSERT_EVENTUALLY(view(0)->deviceOnline(), WaitMs);
        const int opened = streamEvents(3).count(QStringLiteral("open 131"));

        goOffline(3, c.notify);
        ASSERT_EVENTUALLY(!view(0)->deviceOnline(), WaitMs);
        setOnline(true);
        ASSERT_EVENTUALLY(view(0)->deviceOnline(), WaitMs);
        ASSERT_EVENTUALLY(streamEvents(3).count(QStringLiteral("open 131")) == opened + 1, WaitMs)
            << "the channel asked for again at its quality";
        const int before = surface.pictures.size();
        ASSERT_TRUE(whileSignedIn([&] { return surface.pictures.size() >= before + 45; }, WaitMs));
        expectCapturePictures(surface.pictures.mid(surface.pictures.size() - 30));
        EXPECT_EQ(frames->backInTime(), 1) << "the new stream from its first frame on";

        frames.reset();
        manager->clear();
        ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
    }
}

// A viewer closed while its device was away asks for nothing when the
// device returns.
TEST_F(ViewerPeer, AViewerClosedWhileItsDeviceWasAwayStaysClosed)
{
    manager->setVideoParameterByIndex(0, Alice1, 3);
    view(0)->setVideoQuality(131);
    vt::RecordingSurface surface;
    view(0)->setVideoSurface(&surface);
    ASSERT_TRUE(whileSignedIn([&] { return surface.pictures.size() >= 10; }, WaitMs));
    setOnline(true);
    ASSERT_EVENTUALLY(view(0)->deviceOnline(), WaitMs);
    goOffline(3, false);
    ASSERT_EVENTUALLY(!view(0)->deviceOnline(), WaitMs);
    manager->clear();
    // Once the viewer's leaving has reached the watcher (a device that
    // returns at that very moment may see its stream opened and closed).
    ASSERT_EVENTUALLY(videoWatcher->record(WatchKey(Alice1, 3)).watch() != WatchRequest::Start, WaitMs);
    setOnline(true);
    ASSERT_EVENTUALLY(user->getVelkLinkTerminalByCID(Alice1) &&
                          user->getVelkLinkTerminalByCID(Alice1)->onlineStatus(),
                      WaitMs);

    // A viewer of another channel, put on screen after the return, plays:
    // the return has been dealt with by then.
    manager->setVideoParameterByIndex(1, Alice1, 0);
    view(1)->setVideoQuality(131);
    vt::RecordingSurface other;
    view(1)->setVideoSurface(&other);
    ASSERT_TRUE(whileSignedIn([&] { return other.pictures.size() >= 10; }, WaitMs));
    EXPECT_EQ(streamEvents(3), (QStringList{QStringLiteral("open 131"), QStringLiteral("dropped 131")}));
}

} // namespace
