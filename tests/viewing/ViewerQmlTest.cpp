// Viewers on screen: QtMultimedia's VideoOutput element, drawn with OpenGL
// (under Xvfb, Mesa's llvmpipe), shows the cloud simulator's cameras through
// the viewer manager's sources in grids of 1, 2, 4 and 8 viewers; each
// viewer's picture, grabbed from the window, is the capture's picture scaled
// to the viewer (PSNR against FFmpeg's decoding scaled alike); changing the
// decoder at run time keeps the picture, and "hardware" on a machine that
// has none goes on in software. The grabs are kept as PNG files under the
// build tree (screenshots/viewing) for a person to look at.
#include "DeviceVideoH264Framer.h"
#include "StreamsPeer.h"
#include "VELKLinkCamera.h"
#include "VELKLinkTerminal.h"
#include "VideoOutput.h"
#include "VideoViewManager.h"
#include "VideoViewSource.h"
#include "VideoWindowsManager.h"
#include "ViewingQmlTypes.h"
#include "stretched_wait.h"

#include "qt_log_capture.h"
#include "qt_printers.h"
#include "sim_video_capture.h"
#include "viewing_test_support.h"

#include <QDir>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int WaitMs = 30000;
const QByteArray Alice1 = QByteArrayLiteral("T-DEMO-ALICE-0000001");

// One device with eight cameras, each at 131.
const char *DataFile = R"({
  "appKey": "QZ7TX2LW5NB0R8YH3MVE",
  "accounts": [
    {"cid": "U-DEMO-ALICE-0000001", "phone": "13800000001", "email": "alice@example.com",
     "password": "alice-pass", "nickname": "Alice"}
  ],
  "terminals": [
    {"cid": "T-DEMO-ALICE-0000001", "owner": "alice@example.com", "online": true, "remark": "测绘无人机",
     "cameras": [
       {"channel": 0, "state": 129, "videoQualities": [129, 131, 132], "videoQuality": 131},
       {"channel": 1, "state": 129, "videoQualities": [129, 131, 132], "videoQuality": 131},
       {"channel": 2, "state": 129, "videoQualities": [129, 131, 132], "videoQuality": 131},
       {"channel": 3, "state": 129, "videoQualities": [129, 131, 132], "videoQuality": 131},
       {"channel": 4, "state": 129, "videoQualities": [129, 131, 132], "videoQuality": 131},
       {"channel": 5, "state": 129, "videoQualities": [129, 131, 132], "videoQuality": 131},
       {"channel": 6, "state": 129, "videoQualities": [129, 131, 132], "videoQuality": 131},
       {"channel": 7, "state": 129, "videoQualities": [129, 131, 132], "videoQuality": 131}]}
  ]
})";

// Scaling in the window (texture filtering) differs from Qt's smooth
// scaling of the reference by a few levels per pixel (35 to 45 dB seen here
// from 1x1 to 2x2); swapped colour channels, another clip or a black viewer
// are far below.
constexpr double ScaledPsnr = 30.0;

// Why this machine cannot draw the viewers (empty when it can).
QString whyNoOpenGL()
{
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && platform != QLatin1String("wayland")) {
        return QStringLiteral("no display (platform %1): run under xvfb-run").arg(platform);
    }
    QOpenGLContext context;
    if (!context.create()) {
        return QStringLiteral("no OpenGL context (Mesa's llvmpipe: LIBGL_ALWAYS_SOFTWARE=1)");
    }
    QOffscreenSurface surface;
    surface.create();
    if (!context.makeCurrent(&surface)) {
        return QStringLiteral("the OpenGL context cannot be made current");
    }
    context.doneCurrent();
    return QString();
}

class ViewerQml : public StreamsPeer
{
protected:
    static void SetUpTestSuite()
    {
        noOpenGL() = whyNoOpenGL();
        if (!noOpenGL().isEmpty() || vt::ffmpegProgram().isEmpty()) {
            return;
        }
        startStreams(DataFile);
        if (!started) {
            return;
        }
        startDeviceVideoFramers();
        const QString path = work().filePath(QStringLiteral("capture.hevc"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(simcapture::elementaryStream());
            f.close();
        }
        reference() = vt::referencePictures(path, 320, 240, &referenceError());
        // What the application does before it loads its documents.
        manager() = new VideoViewManager(8);
        windows() = new VideoWindowsManager;
        windows()->setVideoViewManager(manager());
        registerViewingQmlTypes(manager(), windows());
    }
    static void TearDownTestSuite()
    {
        delete windows();
        delete manager();
        if (started) {
            stopStreams();
        }
    }

    void SetUp() override
    {
        if (!noOpenGL().isEmpty()) {
            GTEST_SKIP() << noOpenGL().toStdString();
        }
        if (vt::ffmpegProgram().isEmpty()) {
            GTEST_SKIP() << "ffmpeg is not installed (package ffmpeg)";
        }
        signIn();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_GE(reference().size(), 30) << referenceError().toStdString();
        ASSERT_EVENTUALLY(camera(7) && camera(7)->videoQuality() == 131, WaitMs);
        manager()->clear();
        windows()->setWindowsCount(VideoWindowsManager::Windows1x1);
        view = std::make_unique<QQuickView>();
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setSource(QUrl::fromLocalFile(QStringLiteral(KESTROW_SOURCE_DIR "/tests/viewing/ViewerGrid.qml")));
        ASSERT_EQ(view->status(), QQuickView::Ready) << qPrintable(errorsOf(*view));
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), WaitMs));
    }

    void TearDown() override
    {
        view.reset();
        if (manager()) {
            manager()->clear();
        }
        if (started) {
            ASSERT_EVENTUALLY(cloudStreamsIdle(), WaitMs);
        }
    }

    static QString errorsOf(const QQuickView &v)
    {
        QStringList lines;
        for (const QQmlError &e : v.errors()) {
            lines.append(e.toString());
        }
        return lines.join(QLatin1Char('\n'));
    }

    static VELKLinkCamera *camera(uchar channel)
    {
        VELKLinkTerminal *t = user->getVelkLinkTerminalByCID(Alice1);
        return t ? t->cameraByChannel(channel) : nullptr;
    }

    // Shows channels 0 .. count - 1 in a grid of count windows.
    void showViewers(int count)
    {
        windows()->setWindowsCount(count);
        ASSERT_EQ(windows()->windowsCount(), count);
        for (int i = 0; i < count; ++i) {
            manager()->setVideoParameterByIndex(i, Alice1, uchar(i));
            // A camera an earlier viewer closed reports no video: chosen
            // again, as in the viewer's menu.
            VideoViewSource *source = manager()->videoViewList().at(i);
            if (source->videoQuality() == VideoOutput::QualityNone) {
                source->setVideoQuality(131);
            }
        }
        ASSERT_EQ(manager()->videoViewCount(), uint(count));
    }

    // Waits until every viewer of the grid has rendered `more` pictures
    // from now and the window has drawn after that.
    void waitForPictures(int count, int more)
    {
        // The counts live on the heap: a picture queued to the GUI thread
        // before the disconnect may still be delivered after this returns.
        const auto rendered = std::make_shared<QList<int>>();
        QList<QMetaObject::Connection> connections;
        for (int i = 0; i < count; ++i) {
            rendered->append(0);
            connections.append(QObject::connect(manager()->videoViewList().at(i)->output(),
                                                &VideoOutput::renderImage, view.get(),
                                                [rendered, i](const QImage &) { ++(*rendered)[i]; }));
        }
        const bool all = kestrow_test::waitFor(
            [&] {
                return std::all_of(rendered->begin(), rendered->end(), [more](int n) { return n >= more; });
            },
            WaitMs);
        for (const auto &c : connections) {
            QObject::disconnect(c);
        }
        ASSERT_TRUE(all) << "pictures rendered per viewer: " << qPrintable(toText(*rendered));
        QSignalSpy swapped(view.get(), &QQuickWindow::frameSwapped);
        view->update();
        ASSERT_TRUE(swapped.wait(WaitMs)) << "the window did not draw";
    }

    static QString toText(const QList<int> &list)
    {
        QStringList parts;
        for (int n : list) {
            parts.append(QString::number(n));
        }
        return parts.join(QLatin1Char(' '));
    }

    // By the visual tree: the repeater's cells are not the grid's QObject children.
    static QQuickItem *findItem(QQuickItem *item, const QString &name)
    {
        if (!item || item->objectName() == name) {
            return item;
        }
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = findItem(child, name)) {
                return found;
            }
        }
        return nullptr;
    }

    QQuickItem *videoItem(int i) const { return findItem(view->rootObject(), QStringLiteral("video%1").arg(i)); }

    // Where viewer i draws its picture, in the window's coordinates.
    QRectF pictureArea(int i) const
    {
        QQuickItem *item = videoItem(i);
        return item ? item->mapRectToScene(item->property("contentRect").toRectF()) : QRectF();
    }

    QRect pictureRect(int i) const { return vt::innerPixels(pictureArea(i)); }

    // The best PSNR of viewer i's picture in the grab against the capture's
    // pictures scaled to it, and which picture.
    double matchViewer(const QImage &grab, int i, int *index = nullptr) const
    {
        return vt::shownPicturePsnr(grab, pictureArea(i), reference(), index);
    }

    QImage grab(const QString &name)
    {
        QImage image = view->grabWindow();
        const QString dir = QStringLiteral(KESTROW_BINARY_DIR "/screenshots/viewing");
        QDir().mkpath(dir);
        image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
        return image;
    }

    static QString &noOpenGL()
    {
        static QString why;
        return why;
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
    static VideoViewManager *&manager()
    {
        static VideoViewManager *m = nullptr;
        return m;
    }
    static VideoWindowsManager *&windows()
    {
        static VideoWindowsManager *w = nullptr;
        return w;
    }

    std::unique_ptr<QQuickView> view;
};

TEST_F(ViewerQml, GridsOfOneTwoFourAndEightViewersShowTheCameras)
{
    for (int count : {1, 2, 4, 8}) {
        SCOPED_TRACE(count);
        showViewers(count);
        if (HasFatalFailure()) {
            return;
        }
        waitForPictures(count, 20);
        if (HasFatalFailure()) {
            return;
        }
        // A datagram lost on a busy machine spoils the pictures up to the
        // next key frame (one a second): a few grabs half a second apart,
        // each viewer judged by its best.
        QList<double> best;
        for (int i = 0; i < count; ++i) {
            best.append(0);
        }
        for (int attempt = 0; attempt < 6; ++attempt) {
            if (attempt > 0) {
                waitForPictures(count, 15);
                if (HasFatalFailure()) {
                    return;
                }
            }
            const QImage image = grab(QStringLiteral("grid-%1").arg(count));
            ASSERT_FALSE(image.isNull());
            for (int i = 0; i < count; ++i) {
                best[i] = std::max(best[i], matchViewer(image, i));
            }
            if (std::all_of(best.begin(), best.end(), [](double p) { return p >= ScaledPsnr; })) {
                break;
            }
        }
        for (int i = 0; i < count; ++i) {
            const QRect r = pictureRect(i);
            ASSERT_FALSE(r.isEmpty()) << "viewer " << i;
            // The picture keeps the camera's aspect ratio in its cell.
            EXPECT_NEAR(double(r.width() + 2) / (r.height() + 2), 320.0 / 240.0, 0.02) << "viewer " << i;
            EXPECT_GE(best[i], ScaledPsnr) << "viewer " << i << " in " << count;
        }
    }
    EXPECT_EQ(manager()->outputs().size(), 8);
}

TEST_F(ViewerQml, ChangingTheDecoderKeepsThePictureAndHardwareWithoutAGpuGoesOnInSoftware)
{
    showViewers(1);
    if (HasFatalFailure()) {
        return;
    }
    VideoViewSource *source = manager()->videoViewList().at(0);
    waitForPictures(1, 10);
    if (HasFatalFailure()) {
        return;
    }
    QtLogCapture warnings(QtWarningMsg);
    const uchar steps[] = {VideoViewSource::SoftwareDecoder, VideoViewSource::HardwareDecoder,
                           VideoViewSource::NoneDecoder, VideoViewSource::HardwareDecoder,
                           VideoViewSource::SoftwareDecoder};
    int step = 0;
    for (uchar type : steps) {
        SCOPED_TRACE(step);
        source->setDecoderType(type);
        if (type == VideoViewSource::NoneDecoder) {
            ASSERT_EVENTUALLY(source->decoderType() == VideoViewSource::NoneDecoder, WaitMs);
            // Nothing is decoded any more; the last picture stays on screen.
            QSignalSpy swapped(view.get(), &QQuickWindow::frameSwapped);
            view->update();
            ASSERT_TRUE(swapped.wait(WaitMs));
            const QImage image = grab(QStringLiteral("decoder-%1-none").arg(step));
            EXPECT_GE(matchViewer(image, 0), ScaledPsnr);
        } else {
            // "Hardware" is hardware where this machine has it, software otherwise.
            ASSERT_EVENTUALLY(source->decoderType() != VideoViewSource::NoneDecoder, WaitMs);
            if (type == VideoViewSource::SoftwareDecoder) {
                ASSERT_EVENTUALLY(source->decoderType() == VideoViewSource::SoftwareDecoder, WaitMs);
            }
            waitForPictures(1, 15);
            if (HasFatalFailure()) {
                return;
            }
            // Judged by the best of a few grabs, as in the grid test.
            double best = 0;
            for (int attempt = 0; attempt < 6 && best < ScaledPsnr; ++attempt) {
                if (attempt > 0) {
                    waitForPictures(1, 15);
                    if (HasFatalFailure()) {
                        return;
                    }
                }
                const QImage image =
                    grab(QStringLiteral("decoder-%1-%2").arg(step).arg(type == 1 ? "hardware" : "software"));
                best = std::max(best, matchViewer(image, 0));
            }
            EXPECT_GE(best, ScaledPsnr);
        }
        ++step;
    }
    if (source->decoderType() == VideoViewSource::SoftwareDecoder) {
        // This machine has no hardware decoder: said once, in the viewer's
        // first attempt, not at each request.
        int fallbacks = 0;
        for (const QString &m : warnings.messages()) {
            fallbacks += m.contains(QLatin1String("hardware decoding is not available")) ? 1 : 0;
        }
        EXPECT_LE(fallbacks, 1) << warnings.messages().join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
