// Video outputs, viewer slots, sources and the window count against a frame
// source in a thread of its own (as the cloud's H.265 framer): subscription
// with the quality attribute, pictures decoded and paced onto the output,
// decoder changes at run time, the source ending the subscription, closing
// (also against a source that no longer answers), slots that share an
// output, the sources' surfaces, and the grid.
#include "AppSettings.h"
#include "VideoOutput.h"
#include "VideoViewManager.h"
#include "VideoViewSource.h"
#include "VideoWindowsManager.h"

#include "closed_cloud.h"
#include "qt_log_capture.h"
#include "qt_printers.h"
#include "qt_wait.h"
#include "viewing_test_support.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using koq::broker::Topic;

namespace {

// Waits on conditions: generous, for a busy machine.
constexpr int WaitMs = 20000;
// A close that no longer waits for a source that does not answer ends after
// the output's own wait, VideoOutput::CloseWaitMs; eight stalled closes that
// share that wait take about as long (500 ms), eight closed one after the
// other take eight times as long (4,000 ms). Half of that leaves a loaded
// machine 1.5 s beyond the one wait, and the closes in turn 2 s short.
constexpr int CloseBoundMs = 8 * VideoOutput::CloseWaitMs / 2;

const QByteArray DeviceA = QByteArrayLiteral("T-VIEWING-TEST-00001");
const QByteArray DeviceB = QByteArrayLiteral("T-VIEWING-TEST-00002");

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

const vt::Clip &clip()
{
    static const vt::Clip c = [] {
        vt::ClipSpec spec;
        spec.name = QStringLiteral("output");
        spec.pixelFormat = QStringLiteral("yuvj420p");
        spec.frames = 30;
        spec.keyInterval = 5;
        return vt::makeClip(spec, workDir().path());
    }();
    return c;
}

class Images : public QObject
{
public:
    explicit Images(VideoOutput *output)
    {
        connect(output, &VideoOutput::renderImage, this,
                [this](const QImage &image) { images.append(image); });
    }
    QList<QImage> images;
};

class Output : public ::testing::Test
{
protected:
    void SetUp() override
    {
        closedCloudUser();
        if (vt::ffmpegProgram().isEmpty()) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        ASSERT_TRUE(clip().ok()) << clip().error.toStdString();
        source = std::make_unique<vt::FrameSource>();
    }

    std::unique_ptr<VideoOutput> openOutput(const QByteArray &device, uchar channel = 0)
    {
        auto output = std::make_unique<VideoOutput>();
        output->setFrameSource(source.get());
        output->setDeviceID(device);
        output->setChannel(channel);
        output->open();
        return output;
    }

    // Publishes the clip's frames from `first` on, as the framer would.
    void publish(const Topic &topic, int first = 0, int count = -1)
    {
        const int end = count < 0 ? clip().units.size() : qMin(clip().units.size(), first + count);
        for (int i = first; i < end; ++i) {
            source->publish(topic, vt::framePacket(clip().units.at(i), clip().keys.at(i), quint32(3000 * i)),
                            3000 * i);
        }
    }

    std::unique_ptr<vt::FrameSource> source;
};

TEST_F(Output, SubscribesWithTheQualityAndShowsTheDecodedPictures)
{
    auto output = openOutput(DeviceA, 1);
    Images images(output.get());
    const Topic topic(DeviceA, 1);
    // An unknown device: no camera quality, so nothing is subscribed yet.
    EXPECT_EQ(output->videoQuality(), VideoOutput::QualityNone);
    EXPECT_EQ(output->supportedVideoQualitys(), QList<qint32>{1});
    EXPECT_EQ(output->supportedVideoQualityNames().size(), 1);
    EXPECT_TRUE(output->deviceName().isEmpty());
    ASSERT_EVENTUALLY(output->decoderType() == VideoOutput::SoftwareDecoder, WaitMs);
    EXPECT_EQ(source->subscriptions(), 0);

    output->setVideoQuality(131);
    ASSERT_EVENTUALLY(source->qualities(topic) == QList<QVariant>{131}, WaitMs);
    ASSERT_EQ(source->subscriberCount(topic), 1);
    // One by one, as a camera sends them (all at once, the pacing would drop
    // the backlog beyond 16).
    for (int i = 0; i < clip().units.size(); ++i) {
        publish(topic, i, 1);
        ASSERT_EVENTUALLY(images.images.size() == i + 1, WaitMs);
    }
    for (int i = 0; i < images.images.size(); ++i) {
        EXPECT_GE(vt::psnr(images.images.at(i), clip().reference.at(i)), 40.0) << "picture " << i;
    }

    // A new quality is a request: the attribute again, with force; the
    // property waits for the camera.
    output->setVideoQuality(132);
    ASSERT_EVENTUALLY(source->qualities(topic).size() == 2, WaitMs);
    EXPECT_EQ(source->qualities(topic).last(), QVariant(132));
    output->setVideoQuality(132);
    ASSERT_EVENTUALLY(source->qualities(topic).size() == 3, WaitMs) << "forced: the same value is sent again";
    EXPECT_EQ(output->videoQuality(), VideoOutput::QualityNone);
    EXPECT_EQ(source->subscriptions(), 1);

    output->close();
    // Within the close's own wait, or (on a busy machine) soon after it.
    ASSERT_EVENTUALLY(source->subscriberCount(topic) == 0, WaitMs) << "closing leaves the topic";
}

TEST_F(Output, DecoderTypeChangesAtRunTimeKeepThePicture)
{
    auto output = openOutput(DeviceA);
    Images images(output.get());
    const Topic topic(DeviceA, 0);
    output->setVideoQuality(131);
    ASSERT_EVENTUALLY(source->subscriberCount(topic) == 1 && !source->qualities(topic).isEmpty(), WaitMs);
    QSignalSpy types(output.get(), &VideoOutput::decoderTypeChanged);

    struct Step
    {
        uchar set;
        uchar expected;
        bool pictures;
    };
    // "Hardware" cannot open on this machine: the output stays in software.
    const Step steps[] = {{VideoOutput::NoneDecoder, VideoOutput::NoneDecoder, false},
                          {VideoOutput::SoftwareDecoder, VideoOutput::SoftwareDecoder, true},
                          {VideoOutput::HardwareDecoder, VideoOutput::SoftwareDecoder, true},
                          {VideoOutput::NoneDecoder, VideoOutput::NoneDecoder, false},
                          {VideoOutput::HardwareDecoder, VideoOutput::SoftwareDecoder, true}};
    int frame = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(int(step.set));
        output->setDecoderType(step.set);
        ASSERT_EVENTUALLY(output->decoderType() == step.expected, WaitMs);
        images.images.clear();
        // Whole key intervals, so a new decoder starts at a key frame.
        publish(topic, frame, 10);
        frame = (frame + 10) % clip().units.size();
        if (step.pictures) {
            ASSERT_EVENTUALLY(images.images.size() == 10, WaitMs);
        } else {
            // The source's order: a later quality request reaches it after
            // these frames have been delivered to the backend.
            const int asked = source->qualities(topic).size();
            output->setVideoQuality(131);
            ASSERT_EVENTUALLY(source->qualities(topic).size() == asked + 1, WaitMs);
            QTest::qWait(100); // what would have been decoded has had time to be shown
            EXPECT_TRUE(images.images.isEmpty());
        }
    }
}

TEST_F(Output, ASubscriptionTheSourceEndsIsForgottenAndTheNextQualitySubscribes)
{
    auto output = openOutput(DeviceA);
    Images images(output.get());
    const Topic topic(DeviceA, 0);
    output->setVideoQuality(130);
    ASSERT_EVENTUALLY(source->subscriberCount(topic) == 1 && source->qualities(topic).size() == 1, WaitMs);
    QMetaObject::invokeMethod(source->broker(), [&] {
        source->broker()->publishSpecialMessage(koq::broker::Publisher::RemoveTopicMessage,
                                                koq::broker::Message(topic, QByteArray(), 0));
    });
    ASSERT_EVENTUALLY(source->subscriberCount(topic) == 0, WaitMs);
    output->setVideoQuality(131);
    ASSERT_EVENTUALLY(source->subscriberCount(topic) == 1 && source->qualities(topic).size() == 2, WaitMs);
    EXPECT_EQ(source->subscriptions(), 2);
    EXPECT_EQ(source->qualities(topic).last(), QVariant(131));
    publish(topic, 0, 5);
    ASSERT_EVENTUALLY(images.images.size() == 5, WaitMs);
}

TEST_F(Output, ClosingDoesNotWaitLongForASourceThatNoLongerAnswers)
{
    auto output = openOutput(DeviceA);
    const Topic topic(DeviceA, 0);
    output->setVideoQuality(131);
    ASSERT_EVENTUALLY(source->subscriberCount(topic) == 1 && source->qualities(topic).size() == 1, WaitMs);
    source->stall();
    QElapsedTimer timer;
    timer.start();
    output->close();
    // Bounded: the interface thread goes on after the output's own wait
    // (CloseWaitMs), however loaded the machine; one that waited for the
    // source would still wait here.
    EXPECT_LT(timer.elapsed(), CloseBoundMs);
    output.reset();
    source->resume();
    ASSERT_EVENTUALLY(source->subscriberCount(topic) == 0, WaitMs);
}

TEST_F(Output, ClearOfEightViewersEndsThemTogether)
{
    VideoViewManager manager(8);
    manager.setFrameSource(source.get());
    for (int i = 0; i < 8; ++i) {
        manager.setVideoParameterByIndex(i, QByteArray(DeviceA).append(char('0' + i)), 0);
    }
    ASSERT_EQ(manager.outputs().size(), 8);
    for (VideoOutput *output : manager.outputs()) {
        output->setVideoQuality(131);
    }
    ASSERT_EVENTUALLY(source->subscriptions() == 8, WaitMs);
    for (int i = 0; i < 8; ++i) {
        const Topic topic(QByteArray(DeviceA).append(char('0' + i)), 0);
        ASSERT_EVENTUALLY(source->subscriberCount(topic) == 1 && source->qualities(topic).size() == 1, WaitMs);
    }
    QList<QPointer<VideoOutput>> outputs;
    for (VideoOutput *output : manager.outputs()) {
        outputs.append(output);
    }

    // First with the source answering, then with a copy that does not.
    QElapsedTimer timer;
    timer.start();
    manager.clear();
    EXPECT_LT(timer.elapsed(), CloseBoundMs);
    for (const auto &o : outputs) {
        EXPECT_TRUE(o.isNull());
    }
    EXPECT_EQ(manager.videoViewCount(), 0u);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EVENTUALLY(source->subscriberCount(Topic(QByteArray(DeviceA).append(char('0' + i)), 0)) == 0,
                          WaitMs);
    }

    for (int i = 0; i < 8; ++i) {
        manager.setVideoParameterByIndex(i, QByteArray(DeviceB).append(char('0' + i)), 0);
        manager.outputs().last()->setVideoQuality(131);
    }
    for (int i = 0; i < 8; ++i) {
        const Topic topic(QByteArray(DeviceB).append(char('0' + i)), 0);
        ASSERT_EVENTUALLY(source->subscriberCount(topic) == 1 && source->qualities(topic).size() == 1, WaitMs);
    }
    source->stall();
    timer.restart();
    manager.clear();
    EXPECT_LT(timer.elapsed(), CloseBoundMs) << "eight stalled closes share one bounded wait";
    source->resume();
    for (int i = 0; i < 8; ++i) {
        ASSERT_EVENTUALLY(source->subscriberCount(Topic(QByteArray(DeviceB).append(char('0' + i)), 0)) == 0,
                          WaitMs);
    }
}

// ---- slots --------------------------------------------------------------------------------

class Slots : public Output
{
protected:
    void SetUp() override
    {
        Output::SetUp();
        if (IsSkipped()) {
            return;
        }
        manager = std::make_unique<VideoViewManager>(8);
        manager->setFrameSource(source.get());
    }
    VideoOutput *outputOf(int slot) const
    {
        VideoViewSource *s = manager->videoViewList().at(slot);
        return s ? s->output() : nullptr;
    }
    std::unique_ptr<VideoViewManager> manager;
};

TEST_F(Slots, SlotsOfOneChannelShareAnOutput)
{
    QSignalSpy lists(manager.get(), &VideoViewManager::videoViewListChanged);
    QSignalSpy varLists(manager.get(), &VideoViewManager::videoViewVarListChanged);
    QSignalSpy counts(manager.get(), &VideoViewManager::videoViewCountChanged);
    auto expectSignals = [&](int n) {
        EXPECT_EQ(lists.size(), n);
        EXPECT_EQ(varLists.size(), n);
        EXPECT_EQ(counts.size(), n);
        lists.clear();
        varLists.clear();
        counts.clear();
    };

    manager->setVideoParameterByIndex(3, DeviceA, 0);
    manager->setVideoParameterByIndex(5, DeviceA, 0);
    expectSignals(2);
    ASSERT_EQ(manager->outputs().size(), 1);
    EXPECT_EQ(outputOf(3), outputOf(5));
    EXPECT_EQ(outputOf(3)->useCount(), 2);
    EXPECT_NE(manager->videoViewList().at(3), manager->videoViewList().at(5)) << "one source per slot";
    EXPECT_EQ(manager->videoViewCount(), 2u);

    // The same device and channel again: nothing changes, nothing is emitted.
    manager->setVideoParameterByIndex(5, DeviceA, 0);
    expectSignals(0);
    // An empty slot given no device: nothing.
    manager->setVideoParameterByIndex(0, QByteArray(), 0);
    expectSignals(0);
    // Out of range.
    manager->setVideoParameterByIndex(8, DeviceB, 0);
    manager->setVideoParameterByIndex(-1, DeviceB, 0);
    expectSignals(0);

    // Another channel of the device is another output.
    manager->setVideoParameterByIndex(6, DeviceA, 1);
    EXPECT_EQ(manager->outputs().size(), 2);
    expectSignals(1);

    QPointer<VideoOutput> shared = outputOf(5);
    manager->setVideoParameterByIndex(3, QByteArray(), 0);
    expectSignals(1);
    EXPECT_EQ(manager->videoViewCount(), 2u);
    ASSERT_FALSE(shared.isNull()) << "slot 5 still shows it";
    EXPECT_EQ(shared->useCount(), 1);

    // Replacing a slot's device releases its old output when no one else shows it.
    manager->setVideoParameterByIndex(5, DeviceB, 0);
    EXPECT_TRUE(shared.isNull());
    EXPECT_EQ(manager->videoViewCount(), 2u);
    expectSignals(1);

    const QVariantList vars = manager->property("videoViewList").toList();
    ASSERT_EQ(vars.size(), 8);
    EXPECT_EQ(vars.at(5).value<VideoViewSource *>(), manager->videoViewList().at(5));
    EXPECT_EQ(vars.at(0).value<VideoViewSource *>(), nullptr);

    manager->compact();
    EXPECT_NE(manager->videoViewList().at(0), nullptr);
    EXPECT_NE(manager->videoViewList().at(1), nullptr);
    EXPECT_EQ(manager->videoViewList().at(2), nullptr);
    EXPECT_EQ(lists.size(), 1);
    lists.clear();
    manager->compact();
    EXPECT_EQ(lists.size(), 0) << "already compact";

    manager->clear();
    EXPECT_EQ(manager->videoViewCount(), 0u);
    EXPECT_TRUE(manager->outputs().isEmpty());
    EXPECT_EQ(counts.size(), 1);
    manager->clear();
    EXPECT_EQ(counts.size(), 1) << "the count is emitted only when it changes";
}

TEST_F(Slots, WindowCountBoundedByThePlayingViewers)
{
    AppSettings::setWindowsCount(0);
    VideoWindowsManager windows;
    EXPECT_EQ(windows.windowsCount(), 1);
    EXPECT_EQ(AppSettings::windowsCount(), 1) << "the program starts with one window";
    windows.setVideoViewManager(manager.get());
    manager->setVideoParameterByIndex(0, DeviceA, 0);
    manager->setVideoParameterByIndex(2, DeviceB, 0);
    manager->setVideoParameterByIndex(5, DeviceA, 1);
    const QList<VideoViewSource *> playing{manager->videoViewList().at(0), manager->videoViewList().at(2),
                                           manager->videoViewList().at(5)};
    QSignalSpy errors(&windows, &VideoWindowsManager::error);
    QSignalSpy counts(&windows, &VideoWindowsManager::windowsCountChanged);
    QSignalSpy rows(&windows, &VideoWindowsManager::rowsChanged);
    QSignalSpy columns(&windows, &VideoWindowsManager::columnsChanged);

    struct Step
    {
        int set;
        bool refused;
        int count;
        int rows;
        int columns;
        int stored;
    };
    const Step steps[] = {
        {2, true, 1, 1, 1, 1},   // fewer windows than the three playing
        {4, false, 4, 2, 2, 4},  //
        {3, false, 4, 2, 2, 4},  // not a grid: logged, nothing stored or changed
        {8, false, 8, 2, 4, 8},  //
        {0, true, 8, 2, 4, 8},   // below the three playing
        {-1, false, 8, 2, 4, 8}, // compared without sign: not below, but not a grid
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.set);
        errors.clear();
        counts.clear();
        QtLogCapture warnings(QtWarningMsg);
        windows.setWindowsCount(step.set);
        const bool refused = !errors.isEmpty();
        EXPECT_EQ(refused, step.refused);
        if (refused) {
            EXPECT_EQ(errors.first().first().toString(),
                      QStringLiteral("窗口数小于正在播放的视频数，不能修改"));
            EXPECT_TRUE(counts.isEmpty());
        } else {
            EXPECT_EQ(counts.size(), 1);
        }
        if (!refused && step.set != 1 && step.set != 2 && step.set != 4 && step.set != 8) {
            EXPECT_EQ(warnings.messages(), QStringList{QStringLiteral("Not supported windows count!")});
        }
        EXPECT_EQ(windows.windowsCount(), step.count);
        EXPECT_EQ(windows.rows(), step.rows);
        EXPECT_EQ(windows.columns(), step.columns);
        EXPECT_EQ(AppSettings::windowsCount(), step.stored);
    }
    // A grid that was accepted compacted the slots: 0, 2, 5 -> 0, 1, 2.
    EXPECT_EQ(manager->videoViewList().mid(0, 3), playing);
    EXPECT_EQ(manager->videoViewList().at(5), nullptr);
}

// ---- sources and surfaces ---------------------------------------------------------------------

// Maps every picture for reading, as a surface uploading it would.
class MappingSurface : public QAbstractVideoSurface
{
public:
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const override
    {
        return type == QAbstractVideoBuffer::NoHandle ? QList<QVideoFrame::PixelFormat>{QVideoFrame::Format_ARGB32}
                                                       : QList<QVideoFrame::PixelFormat>{};
    }
    bool present(const QVideoFrame &frame) override
    {
        QVideoFrame f(frame);
        if (!f.map(QAbstractVideoBuffer::ReadOnly)) {
            return false;
        }
        bits = f.bits();
        firstPixel = *reinterpret_cast<const QRgb *>(f.bits());
        f.unmap();
        return true;
    }
    const uchar *bits = nullptr;
    QRgb firstPixel = 0;
};

TEST_F(Slots, APictureMappedForReadingIsTheImagesOwnPixels)
{
    auto output = openOutput(DeviceA);
    VideoViewSource viewSource(output.get());
    MappingSurface surface;
    viewSource.setVideoSurface(&surface);
    QImage picture(1920, 1080, QImage::Format_ARGB32);
    picture.fill(Qt::green);
    emit output->renderImage(picture); // shared with `picture` meanwhile
    EXPECT_EQ(surface.bits, picture.constBits()) << "not a copy";
    EXPECT_EQ(QColor(surface.firstPixel), QColor(Qt::green));
}

TEST_F(Slots, SourceStartsItsSurfaceWithThePicturesFormatAndRestartsOnAChange)
{
    auto output = openOutput(DeviceA);
    VideoViewSource viewSource(output.get());
    QImage small(320, 240, QImage::Format_ARGB32);
    small.fill(Qt::red);
    QImage large(640, 480, QImage::Format_ARGB32);
    large.fill(Qt::blue);

    // Without a surface pictures are dropped.
    emit output->renderImage(small);

    vt::RecordingSurface surface;
    viewSource.setVideoSurface(&surface);
    EXPECT_EQ(surface.starts, 0) << "no format yet";
    emit output->renderImage(small);
    emit output->renderImage(small);
    ASSERT_EQ(surface.starts, 1);
    EXPECT_EQ(surface.startFormats.at(0).frameSize(), QSize(320, 240));
    EXPECT_EQ(surface.startFormats.at(0).pixelFormat(), QVideoFrame::Format_ARGB32);
    emit output->renderImage(large);
    EXPECT_EQ(surface.starts, 2);
    EXPECT_EQ(surface.startFormats.at(1).frameSize(), QSize(640, 480));
    ASSERT_EQ(surface.pictures.size(), 3);
    EXPECT_EQ(surface.pictures.at(2).pixel(10, 10), large.pixel(10, 10));

    // A new surface starts at once with the format that stands; the old one stops.
    vt::RecordingSurface second;
    viewSource.setVideoSurface(&second);
    EXPECT_FALSE(surface.isActive());
    EXPECT_EQ(second.starts, 1);
    EXPECT_EQ(second.startFormats.at(0).frameSize(), QSize(640, 480));

    // The source mirrors its output and forwards requests.
    QSignalSpy names(&viewSource, &VideoViewSource::deviceNameChanged);
    output->setDeviceName(QStringLiteral("Drone"));
    EXPECT_EQ(names.size(), 1);
    EXPECT_EQ(viewSource.deviceName(), QStringLiteral("Drone"));
    EXPECT_EQ(viewSource.deviceID(), DeviceA);
    EXPECT_EQ(viewSource.supportedVideoQualitys(), QList<qint32>{1});
    QSignalSpy qualityRequests(output.get(), &VideoOutput::_setVideoQuality);
    viewSource.setProperty("videoQuality", 132);
    EXPECT_EQ(qualityRequests.size(), 1);
    {
        VideoViewSource temporary(output.get());
        vt::RecordingSurface third;
        temporary.setVideoSurface(&third);
        emit output->renderImage(small);
        EXPECT_TRUE(third.isActive());
        temporary.setVideoSurface(nullptr);
        EXPECT_FALSE(third.isActive());
    }
}

} // namespace
