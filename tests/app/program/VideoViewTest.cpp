// The video view as the user meets it, against the cloud simulator's
// cameras: opened from the main window's camera button with the device
// selection aimed at its one panel; devices chosen from the tiles (offline
// ones cannot be, a second click clears the choice, a device without camera
// is refused); grids of 1, 2, 4 and 8 viewers whose pictures, grabbed from
// the window, are the cameras' pictures; the viewer's menu (quality,
// information, decoder, grid) with its lists on the side where they fit;
// the hover bar's close; full screen and back, also across a new grid that
// moves the viewers; a device that goes offline and comes back; hiding
// stops every stream and reopening starts again. Every state is pictured in
// both languages (ViewsTestMain.cpp writes the sheets
// views-video*-<language>.png).
//
// The tests of a group run in order in one process, signed in once with
// the account's stored token.
#include "RenderEnvironment.h"
#include "VideoOutput.h"
#include "VideoViewManager.h"
#include "VideoViewSource.h"
#include "VideoWindowsManager.h"
#include "ViewsTestSupport.h"

#include "qt_printers.h"
#include "qt_wait.h"
#include "viewing_test_support.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QQmlProperty>
#include <QSignalSpy>

#include <memory>

using namespace viewstest;

namespace {

// The shown picture against the camera's (see vt::shownPicturePsnr).
constexpr double ScaledPsnr = 30.0;

QString camera(int i)
{
    return QStringLiteral("T-VIEW-CAMERA-%1").arg(i, 6, 10, QLatin1Char('0'));
}
const QString NoCamera = QStringLiteral("T-VIEW-NOCAMERA-0001");
const QString OfflineDevice = QStringLiteral("T-DEMO-ALICE-0000002");

QQuickWindow *mainWindow()
{
    return window(QStringLiteral("mainWindow"));
}

QQuickWindow *videoView()
{
    return window(QStringLiteral("videoView"));
}

VideoViewManager *viewers()
{
    return app->videoViewManager();
}

VideoWindowsManager *windows()
{
    return app->videoWindowsManager();
}

VideoViewSource *source(int slot)
{
    const QList<VideoViewSource *> list = viewers()->videoViewList();
    return slot >= 0 && slot < list.size() ? list.at(slot) : nullptr;
}

// FFmpeg's decoding of what the simulator's cameras send.
const QList<QImage> &reference()
{
    return vt::simulatorCameraPictures();
}

QQuickItem *panel(int i)
{
    return item(videoView(), QStringLiteral("videoPanel%1").arg(i));
}

QObject *selectView()
{
    return find(videoView(), QStringLiteral("videoDeviceSelectView"));
}

bool opened(QObject *popup)
{
    return popup && popup->property("opened").toBool();
}

void clickAt(QQuickItem *item, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    ASSERT_TRUE(item);
    QTest::mouseClick(item->window(), button, Qt::NoModifier, item->mapToScene(at).toPoint());
}

QString toastText()
{
    QObject *toast = find(videoView(), QStringLiteral("toast"));
    return toast && toast->property("visible").toBool() ? toast->property("text").toString() : QString();
}

void closeToast()
{
    if (QObject *toast = find(videoView(), QStringLiteral("toast"))) {
        QMetaObject::invokeMethod(toast, "close");
    }
}

// The main window's camera button opens the view (or brings it forward).
void openFromMainWindow()
{
    ASSERT_EVENTUALLY(mainWindow() && mainWindow()->isVisible() && mainWindow()->isExposed(), Wait);
    click(item(mainWindow(), QStringLiteral("videoViewButton")));
    ASSERT_EVENTUALLY(videoView() && videoView()->isVisible() && videoView()->isExposed(), Wait);
}

// The tile of the device `cid` in the selection, scrolled into view.
QQuickItem *tile(const QString &cid)
{
    QObject *view = selectView();
    for (int i = 0; i < 64; ++i) {
        QQuickItem *t = item(view, QStringLiteral("deviceTile%1").arg(i));
        if (!t) {
            break;
        }
        auto *device = t->property("device").value<QObject *>();
        if (device && device->property("cid").toString() == cid) {
            QQuickItem *flickable = item(view, QStringLiteral("deviceFlickable"));
            const qreal most = std::max<qreal>(0, flickable->property("contentHeight").toReal() - flickable->height());
            flickable->setProperty("contentY", std::clamp<qreal>(t->y() - 12, 0, most));
            return t;
        }
    }
    return nullptr;
}

int chosenIndex()
{
    return item(selectView(), QStringLiteral("videoDeviceSelectPanel"))->property("currentIndex").toInt();
}

// Chooses the device in the open selection and confirms.
void choose(const QString &cid)
{
    ASSERT_EVENTUALLY(opened(selectView()), Wait);
    // Once the device list and the online states have come.
    ASSERT_EVENTUALLY(tile(cid) && tile(cid)->property("device").value<QObject *>()->property("onlineStatus").toBool(),
                      Wait)
        << cid.toStdString();
    // The list puts devices online first: it may still be reordering as the
    // states come, so the choice is checked.
    QObject *selectPanel = find(selectView(), QStringLiteral("videoDeviceSelectPanel"));
    const auto chosenCid = [selectPanel] {
        auto *device = selectPanel->property("currentDevice").value<QObject *>();
        return device ? device->property("cid").toString() : QString();
    };
    ASSERT_EVENTUALLY(
        [&] {
            if (chosenCid() != cid) {
                QMetaObject::invokeMethod(selectPanel, "clearChoice");
                click(tile(cid));
            }
            return chosenCid() == cid;
        }(),
        Wait);
    click(item(selectView(), QStringLiteral("selectButton")));
    ASSERT_EVENTUALLY(!opened(selectView()), Wait);
}

// An empty panel asks for a device on a click.
void fill(int slot, const QString &cid)
{
    QQuickItem *p = panel(slot);
    ASSERT_TRUE(p);
    ASSERT_FALSE(source(slot)) << "slot " << slot;
    click(p);
    choose(cid);
    ASSERT_EVENTUALLY(source(slot) && source(slot)->deviceID() == cid.toLatin1(), Wait);
}

// Waits until the viewers of `shownSlots` rendered `more` pictures each from now
// and the window drew after that.
void waitForPictures(const QList<int> &shownSlots, int more)
{
    // The pointer leaves the panels, so that their hover bars go down.
    QTest::mouseMove(videoView(), QPoint(videoView()->width() / 4, 8));
    QList<int> rendered;
    // The counting ends with this function, however it returns.
    QObject counting;
    for (int i = 0; i < shownSlots.size(); ++i) {
        rendered.append(0);
    }
    for (int i = 0; i < shownSlots.size(); ++i) {
        VideoViewSource *s = source(shownSlots.at(i));
        ASSERT_TRUE(s && s->output()) << "slot " << shownSlots.at(i);
        QObject::connect(s->output(), &VideoOutput::renderImage, &counting,
                         [&rendered, i](const QImage &) { ++rendered[i]; });
    }
    const bool all = kestrow_test::waitFor(
        [&] { return std::all_of(rendered.begin(), rendered.end(), [more](int n) { return n >= more; }); },
        Wait);
    QStringList counts;
    for (int n : rendered) {
        counts.append(QString::number(n));
    }
    ASSERT_TRUE(all) << "pictures rendered per viewer: " << counts.join(QLatin1Char(' ')).toStdString();
    QSignalSpy swapped(videoView(), &QQuickWindow::frameSwapped);
    videoView()->update();
    ASSERT_TRUE(swapped.wait(Wait)) << "the window did not draw";
}

// Where the panel's video element draws its picture, in the window.
QRectF pictureArea(QQuickItem *p)
{
    QQuickItem *video = item(p, QStringLiteral("video"));
    return video && video->isVisible() ? video->mapRectToScene(video->property("contentRect").toRectF()) : QRectF();
}

double cameraPicturePsnr(const QImage &grab, QQuickItem *p)
{
    const QRectF area = pictureArea(p);
    if (area.isEmpty()) {
        return 0;
    }
    // Below the device's name and above the hover bar.
    const QRectF part(0, 70 / area.height(), 1, (area.height() - 70 - 50) / area.height());
    return vt::shownPicturePsnr(grab, area, reference(), nullptr, part);
}

// The panels of `shownSlots` (or the one panel given) show their cameras'
// pictures. A datagram lost on a busy machine spoils the pictures up to the
// next key frame (one a second): a few grabs half a second apart, each
// panel judged by its best.
void expectCameraPictures(const QList<int> &shownSlots, const char *what, QQuickItem *only = nullptr)
{
    QList<QQuickItem *> panels;
    for (int slot : shownSlots) {
        panels.append(only ? only : panel(slot));
    }
    QList<double> best;
    for (int i = 0; i < panels.size(); ++i) {
        best.append(0);
    }
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (attempt > 0) {
            waitForPictures(shownSlots, 15);
        }
        const QImage grab = videoView()->grabWindow();
        for (int i = 0; i < panels.size(); ++i) {
            best[i] = std::max(best[i], cameraPicturePsnr(grab, panels[i]));
        }
        if (std::all_of(best.begin(), best.end(), [](double p) { return p >= ScaledPsnr; })) {
            break;
        }
    }
    for (int i = 0; i < panels.size(); ++i) {
        SCOPED_TRACE(shownSlots.at(i));
        const QRectF area = pictureArea(panels[i]);
        ASSERT_FALSE(area.isEmpty()) << what;
        // The picture keeps the camera's aspect ratio in its panel.
        EXPECT_NEAR(area.width() / area.height(), 320.0 / 240.0, 0.02) << what;
        EXPECT_GE(best[i], ScaledPsnr) << what;
    }
}

// The panel's menu: opened by a right click at `at`, a row hovered, an
// entry of its list chosen.
QObject *menuOf(QQuickItem *p)
{
    return find(p, QStringLiteral("videoMenu"));
}

QObject *subMenuOf(QQuickItem *p)
{
    return find(p, QStringLiteral("videoSubMenu"));
}

void openMenu(QQuickItem *p, QPointF at)
{
    clickAt(p, at, Qt::RightButton);
    ASSERT_EVENTUALLY(opened(menuOf(p)), Wait);
}

void hoverRow(QQuickItem *p, int row)
{
    QQuickItem *r = item(menuOf(p), QStringLiteral("videoMenuRow%1").arg(row));
    ASSERT_TRUE(r) << "row " << row;
    // The window, taken now: the menu may make its rows anew while it opens.
    QQuickWindow *window = r->window();
    ASSERT_TRUE(window);
    QTest::mouseMove(window, r->mapToScene(QPointF(r->width() / 2, r->height() / 2)).toPoint());
    ASSERT_EVENTUALLY(opened(subMenuOf(p)) && menuOf(p)->property("currentIndex").toInt() == row, Wait);
    // A list already open for another row moves: its entries are where the
    // window drew them after the next frame.
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->update();
    ASSERT_TRUE(swapped.wait(Wait));
}

// A new grid makes its panels anew: the panel may be gone afterwards.
void chooseEntry(QQuickItem *p, int entry)
{
    QQuickItem *e = item(subMenuOf(p), QStringLiteral("listsEntry%1").arg(entry));
    ASSERT_TRUE(e) << "entry " << entry;
    const QPointer<QQuickItem> panel = p;
    click(e);
    ASSERT_EVENTUALLY(!panel || !opened(subMenuOf(panel)), Wait);
}

void closeMenu(QQuickItem *p)
{
    if (!p) {
        return;
    }
    QMetaObject::invokeMethod(find(p, QStringLiteral("videoMenu"))->parent(), "close");
    ASSERT_EVENTUALLY(!opened(menuOf(p)), Wait);
}

// The grid through the menu of panel 0 (entries 1x1, 1x2, 2x2, 4x2).
void setGrid(int count)
{
    const int entry = count == 1 ? 0 : count == 2 ? 1 : count == 4 ? 2 : 3;
    const QPointer<QQuickItem> p = panel(0);
    openMenu(p, QPointF(40, 40));
    hoverRow(p, 3);
    chooseEntry(p, entry);
    closeMenu(p);
    ASSERT_EVENTUALLY(windows()->windowsCount() == count && panel(count - 1) && !panel(count), Wait);
}

bool streamsOpen(int expected)
{
    const QJsonObject answer = sim->command(QStringLiteral("data_streams"));
    return answer.value(QStringLiteral("videos")).toArray().size() == expected;
}

// Whether the simulator streams the device's camera channel 0.
bool streaming(const QString &cid)
{
    const QJsonArray videos =
        sim->command(QStringLiteral("data_streams")).value(QStringLiteral("videos")).toArray();
    return std::any_of(videos.begin(), videos.end(), [&cid](const QJsonValue &v) {
        return v.toObject().value(QStringLiteral("cid")).toString() == cid &&
               v.toObject().value(QStringLiteral("channel")).toInt() == 0;
    });
}

// The items showing the user's own data (device names), left out of the
// check for Chinese in English.
const QStringList UserData = {QStringLiteral("deviceName")};

// ---- Opening and choosing devices --------------------------------------------------------------------

TEST(Video, OpensWithOnePanelAndTheSelection)
{
    ASSERT_GE(reference().size(), 30) << "FFmpeg's reference pictures of the capture";
    openFromMainWindow();
    QQuickWindow *view = videoView();
    EXPECT_EQ(view->size(), QSize(1200, 832));
    EXPECT_EQ(windows()->windowsCount(), 1);
    EXPECT_TRUE(panel(0));
    EXPECT_FALSE(panel(1));
    ASSERT_EVENTUALLY(opened(selectView()), Wait);
    // Every device of the user has its tile, and the cloud has told which
    // are online.
    ASSERT_EVENTUALLY(tile(camera(8)) && tile(OfflineDevice) && tile(NoCamera), Wait);
    for (const QString &cid : {camera(1), camera(8), NoCamera}) {
        ASSERT_EVENTUALLY(tile(cid)->property("device").value<QObject *>()->property("onlineStatus").toBool(), Wait)
            << cid.toStdString();
    }
    EXPECT_FALSE(item(selectView(), QStringLiteral("noDevicesLabel"))->isVisible());
    picture(view, QStringLiteral("video-select"));

    // "Select" without a choice does nothing.
    click(item(selectView(), QStringLiteral("selectButton")));
    EXPECT_TRUE(opened(selectView()));
    EXPECT_EQ(viewers()->videoViewCount(), 0u);

    // An offline device cannot be chosen; a second click on the chosen tile
    // clears the choice.
    click(tile(OfflineDevice));
    EXPECT_EQ(chosenIndex(), -1);
    click(tile(camera(1)));
    const int chosen = chosenIndex();
    EXPECT_GE(chosen, 0);
    picture(view, QStringLiteral("video-select-chosen"));
    click(tile(camera(1)));
    EXPECT_EQ(chosenIndex(), -1);
    click(tile(camera(1)));
    EXPECT_EQ(chosenIndex(), chosen);

    // "Cancel" closes without a viewer.
    click(item(selectView(), QStringLiteral("cancelButton")));
    ASSERT_EVENTUALLY(!opened(selectView()), Wait);
    EXPECT_EQ(viewers()->videoViewCount(), 0u);
    picture(view, QStringLiteral("video-empty"));
}

TEST(Video, ADeviceWithoutCameraIsRefused)
{
    QQuickWindow *view = videoView();
    ASSERT_TRUE(view && view->isVisible());
    click(panel(0));
    choose(NoCamera);
    ASSERT_EVENTUALLY(!toastText().isEmpty(), Wait);
    EXPECT_EQ(toastText(), QCoreApplication::translate("VideoView", "设备无摄像头连接，请检查设备。"));
    EXPECT_FALSE(source(0));
    // The message is made in the language of the moment: refused again for
    // each picture.
    picture(view, QStringLiteral("video-no-camera"), {}, [] {
        closeToast();
        click(panel(0));
        choose(NoCamera);
        ASSERT_EVENTUALLY(!toastText().isEmpty(), Wait);
    });
    closeToast();
}

TEST(Video, OneTwoFourAndEightViewersShowTheirCameras)
{
    QQuickWindow *view = videoView();
    ASSERT_TRUE(view && view->isVisible());
    fill(0, camera(1));
    for (int count : {1, 2, 4, 8}) {
        SCOPED_TRACE(count);
        if (count > 1) {
            setGrid(count);
        }
        QList<int> shownSlots;
        for (int i = 0; i < count; ++i) {
            if (!source(i)) {
                fill(i, camera(i + 1));
            }
            shownSlots.append(i);
        }
        ASSERT_EQ(viewers()->videoViewCount(), uint(count));
        waitForPictures(shownSlots, 15);
        expectCameraPictures(shownSlots, "viewer");
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            // The device's name over the picture, as typed (never markup).
            QQuickItem *name = item(panel(i), QStringLiteral("deviceName"));
            ASSERT_TRUE(name);
            EXPECT_EQ(name->property("text").toString(), source(i)->deviceName());
            EXPECT_EQ(name->property("textFormat").toInt(), int(Qt::PlainText));
        }
        picture(view, QStringLiteral("video-%1").arg(count), UserData);
    }
    // Each device's stream once at the simulator.
    ASSERT_EVENTUALLY(streamsOpen(8), Wait);

    // A grid smaller than the viewers playing is refused with the manager's text.
    QQuickItem *p = panel(0);
    openMenu(p, QPointF(40, 40));
    hoverRow(p, 3);
    chooseEntry(p, 2);
    closeMenu(p);
    ASSERT_EVENTUALLY(!toastText().isEmpty(), Wait);
    EXPECT_EQ(toastText(), QCoreApplication::translate("VideoWindowsManager",
                                                       "窗口数小于正在播放的视频数，不能修改"));
    EXPECT_EQ(windows()->windowsCount(), 8);
    closeToast();
}

TEST(Video, MenuSetsQualityInformationAndDecoder)
{
    QQuickWindow *view = videoView();
    ASSERT_TRUE(view && view->isVisible());
    ASSERT_EQ(windows()->windowsCount(), 8);
    QQuickItem *p = panel(0);
    VideoViewSource *s = source(0);
    ASSERT_TRUE(s);

    // Quality: the camera's qualities, the current one highlighted.
    openMenu(p, QPointF(30, 30));
    hoverRow(p, 0);
    QObject *list = subMenuOf(p);
    const QStringList names = list->property("textModel").toStringList();
    EXPECT_EQ(names, s->supportedVideoQualityNames());
    EXPECT_EQ(list->property("highlightIndex").toInt(), names.indexOf(s->videoQualityName()));
    picture(view, QStringLiteral("video-menu-quality"), UserData, [p] {
        if (!opened(subMenuOf(p))) {
            hoverRow(p, 0);
        }
    });
    const int entry = s->supportedVideoQualitys().indexOf(132);
    ASSERT_GE(entry, 0);
    chooseEntry(p, entry);
    ASSERT_EVENTUALLY(s->videoQuality() == 132, Wait);
    // The menu's row follows the camera.
    ASSERT_EVENTUALLY(item(item(menuOf(p), QStringLiteral("videoMenuRow0")), QStringLiteral("videoMenuValue"))
                              ->property("text")
                              .toString() == s->videoQualityName(),
                      Wait);

    // Information off hides the name, on shows it again.
    hoverRow(p, 1);
    chooseEntry(p, 1);
    QQuickItem *info = item(p, QStringLiteral("deviceInformation"));
    ASSERT_EVENTUALLY(!info->isVisible(), Wait);
    hoverRow(p, 1);
    chooseEntry(p, 0);
    ASSERT_EVENTUALLY(info->isVisible(), Wait);

    // Decoder: hardware where the adapter is allowed switches at once (this
    // machine may then go on in software); software again.
    QSignalSpy requests(s->output(), &VideoOutput::_setDecoderType);
    hoverRow(p, 2);
    chooseEntry(p, 1);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.at(0).at(0).value<uchar>(), uchar(VideoViewSource::HardwareDecoder));
    EXPECT_FALSE(find(view, QStringLiteral("decoderConfirmDialog")));
    ASSERT_EVENTUALLY(s->decoderType() != VideoViewSource::NoneDecoder, Wait);
    hoverRow(p, 2);
    chooseEntry(p, 0);
    ASSERT_EVENTUALLY(s->decoderType() == VideoViewSource::SoftwareDecoder, Wait);
    closeMenu(p);
    waitForPictures({0}, 10);
    expectCameraPictures({0}, "after the decoder changes");

    // Near the window's right edge the lists open on the menu's left.
    QQuickItem *right = panel(3);
    openMenu(right, QPointF(right->width() - 40, 40));
    hoverRow(right, 3);
    EXPECT_LT(subMenuOf(right)->property("x").toReal(), menuOf(right)->property("x").toReal());
    picture(view, QStringLiteral("video-menu-left"), UserData, [right] {
        if (!opened(subMenuOf(right))) {
            hoverRow(right, 3);
        }
    });
    closeMenu(right);
}

TEST(Video, HoverBarClosesAViewerAndFullScreenFollowsItsViewerAcrossANewGrid)
{
    QQuickWindow *view = videoView();
    ASSERT_TRUE(view && view->isVisible());
    ASSERT_EQ(windows()->windowsCount(), 8);

    // The bar comes up a moment after the pointer rests on a panel.
    for (int slot : {7, 6, 4, 3, 1}) {
        QQuickItem *p = panel(slot);
        QQuickItem *close = item(p, QStringLiteral("closeViewerButton"));
        const auto barUp = [&] {
            return close->isEnabled() && item(p, QStringLiteral("bottomBar"))->property("state").toString() == "show";
        };
        // The pointer rests on the panel; on a busy machine a move that the
        // window took before its panels were laid out anew is given again.
        for (int attempt = 0; attempt < 10 && !barUp(); ++attempt) {
            const QPointF at(p->width() / 2 + (attempt % 2 ? 7 : 0), p->height() / 2);
            QTest::mouseMove(view, p->mapToScene(at).toPoint());
            QTest::qWaitFor(barUp, 3000);
        }
        ASSERT_TRUE(barUp()) << "the hover bar of slot " << slot << " did not come up";
        if (slot == 7) {
            picture(view, QStringLiteral("video-bottom-bar"), UserData);
        }
        // (On a busy machine a click may come while the bar is still on its
        // way: it is given again once the bar is up.)
        ASSERT_EVENTUALLY(
            [&] {
                if (source(slot) && close->isEnabled()) {
                    click(close);
                }
                return !source(slot);
            }(),
            Wait);
    }
    ASSERT_EQ(viewers()->videoViewCount(), 3u);
    VideoViewSource *shown = source(5);
    ASSERT_TRUE(shown);

    // A double-click shows panel 5 full screen; its grid panel draws nothing.
    QQuickItem *p5 = panel(5);
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier,
                       p5->mapToScene(QPointF(p5->width() / 2, p5->height() / 2)).toPoint());
    QQuickItem *full = item(view, QStringLiteral("fullscreenPanel"));
    ASSERT_EVENTUALLY(full->isVisible() && view->visibility() == QWindow::FullScreen, Wait);
    EXPECT_EQ(full->property("vid").toInt(), 5);
    EXPECT_FALSE(item(p5, QStringLiteral("video"))->isVisible());
    EXPECT_TRUE(opened(find(view, QStringLiteral("fullscreenTips"))));
    ASSERT_EVENTUALLY(full->width() == view->width(), Wait);
    picture(view, QStringLiteral("video-fullscreen"), UserData,
            [view] { QMetaObject::invokeMethod(find(view, QStringLiteral("fullscreenTips")), "open"); });
    // The hint goes by itself.
    ASSERT_EVENTUALLY(!opened(find(view, QStringLiteral("fullscreenTips"))), Wait);
    waitForPictures({5}, 10);
    expectCameraPictures({5}, "full screen", full);

    // A grid of four from the full-screen panel's menu moves the viewers to
    // slots 0, 1, 2: full screen stays on its viewer, now in slot 2.
    openMenu(full, QPointF(60, 60));
    hoverRow(full, 3);
    chooseEntry(full, 2);
    closeMenu(full);
    ASSERT_EVENTUALLY(windows()->windowsCount() == 4 && !panel(4), Wait)
        << "count " << windows()->windowsCount() << ", toast " << toastText().toStdString();
    EXPECT_EQ(source(2), shown);
    EXPECT_EQ(full->property("vid").toInt(), 2);
    EXPECT_TRUE(full->isVisible());
    EXPECT_EQ(view->visibility(), QWindow::FullScreen);
    EXPECT_FALSE(item(panel(2), QStringLiteral("video"))->isVisible());
    EXPECT_TRUE(item(panel(0), QStringLiteral("video"))->isVisible());
    EXPECT_TRUE(item(panel(1), QStringLiteral("video"))->isVisible());
    waitForPictures({2}, 10);
    expectCameraPictures({2}, "full screen after the new grid", full);
    picture(view, QStringLiteral("video-fullscreen-new-grid"), UserData);

    // Escape ends full screen; the grid panel draws its viewer again.
    ASSERT_NO_FATAL_FAILURE(pressUntil(view, Qt::Key_Escape, [&] {
        return !full->isVisible() && view->visibility() != QWindow::FullScreen;
    }));
    EXPECT_EQ(full->property("vid").toInt(), -1);
    ASSERT_TRUE(item(panel(2), QStringLiteral("video"))->isVisible());
    ASSERT_EVENTUALLY(view->width() == 1200, Wait);
    waitForPictures({0, 1, 2}, 10);
    expectCameraPictures({0, 1, 2}, "after full screen");
    picture(view, QStringLiteral("video-4-after-full-screen"), UserData);

    // A double-click on the full-screen panel ends it too.
    QQuickItem *p1 = panel(1);
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier,
                       p1->mapToScene(QPointF(p1->width() / 2, p1->height() / 2)).toPoint());
    ASSERT_EVENTUALLY(full->isVisible() && full->property("vid").toInt() == 1, Wait);
    ASSERT_EVENTUALLY(full->width() == view->width() && view->visibility() == QWindow::FullScreen, Wait);
    // (away from the hint in the middle)
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() / 2, view->height() * 3 / 4));
    ASSERT_EVENTUALLY(!full->isVisible() && full->property("vid").toInt() == -1, Wait);
    ASSERT_EVENTUALLY(view->visibility() != QWindow::FullScreen, Wait);
}

TEST(Video, AViewerWhoseDeviceGoesOfflineSaysSoAndPlaysAgainOnceItIsBack)
{
    QQuickWindow *view = videoView();
    ASSERT_TRUE(view && view->isVisible());
    VideoViewSource *s = source(1);
    ASSERT_TRUE(s);
    const QString cid = QString::fromLatin1(s->deviceID());
    QQuickItem *note = item(panel(1), QStringLiteral("offlineNote"));
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->isVisible());

    // The device drops off: its stream stops without a word, the picture stays.
    sim->command(QStringLiteral("terminal_online"), {{QStringLiteral("cid"), cid}, {QStringLiteral("online"), false}});
    sim->command(QStringLiteral("drop_stream"), {{QStringLiteral("cid"), cid},
                                                 {QStringLiteral("channel"), 0},
                                                 {QStringLiteral("notify"), false}});
    ASSERT_EVENTUALLY(note->isVisible(), Wait);
    EXPECT_FALSE(item(panel(0), QStringLiteral("offlineNote"))->isVisible());
    EXPECT_FALSE(streaming(cid));
    picture(view, QStringLiteral("video-offline"), UserData);

    // Back online: the note goes, the camera is asked for again and its
    // pictures move again.
    sim->command(QStringLiteral("terminal_online"), {{QStringLiteral("cid"), cid}, {QStringLiteral("online"), true}});
    ASSERT_EVENTUALLY(!note->isVisible(), Wait);
    ASSERT_EVENTUALLY(streaming(cid), Wait);
    waitForPictures({1}, 15);
    expectCameraPictures({1}, "back online");
    EXPECT_FALSE(note->isVisible());
}

TEST(Video, HidingStopsEveryViewerAndReopeningStartsAgain)
{
    QQuickWindow *view = videoView();
    ASSERT_TRUE(view && view->isVisible());
    ASSERT_GT(viewers()->videoViewCount(), 0u);
    // The camera button of an open view only brings it forward.
    openFromMainWindow();
    EXPECT_GT(viewers()->videoViewCount(), 0u);
    EXPECT_FALSE(opened(selectView()));

    click(item(view, QStringLiteral("closeWindowButton")));
    ASSERT_EVENTUALLY(!view->isVisible(), Wait);
    EXPECT_EQ(viewers()->videoViewCount(), 0u);
    ASSERT_EVENTUALLY(streamsOpen(0), Wait);

    openFromMainWindow();
    EXPECT_EQ(videoView(), view);
    EXPECT_EQ(windows()->windowsCount(), 1);
    EXPECT_TRUE(panel(0));
    EXPECT_FALSE(panel(1));
    ASSERT_EVENTUALLY(opened(selectView()), Wait);
    // A camera watched before reports no quality once closed: the viewer
    // asks for standard definition again.
    choose(camera(3));
    ASSERT_EVENTUALLY(source(0) && source(0)->videoQuality() == 131, Wait);
    waitForPictures({0}, 10);
    expectCameraPictures({0}, "reopened");
    picture(view, QStringLiteral("video-reopened"), UserData);
    click(item(view, QStringLiteral("closeWindowButton")));
    ASSERT_EVENTUALLY(!view->isVisible(), Wait);
}

// ---- An account without devices --------------------------------------------------------------------

TEST(VideoWithoutDevices, TheSelectionSaysSoAndSelectDoesNothing)
{
    openFromMainWindow();
    ASSERT_EVENTUALLY(opened(selectView()), Wait);
    QQuickItem *none = item(selectView(), QStringLiteral("noDevicesLabel"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isVisible());
    EXPECT_EQ(none->property("text").toString(),
              QCoreApplication::translate("VideoDeviceSelectPanel", "暂无设备"));
    EXPECT_FALSE(item(selectView(), QStringLiteral("deviceTile0")));
    picture(videoView(), QStringLiteral("video-select-no-devices"));

    click(item(selectView(), QStringLiteral("selectButton")));
    EXPECT_TRUE(opened(selectView()));
    EXPECT_EQ(viewers()->videoViewCount(), 0u);
    EXPECT_FALSE(source(0));
    click(item(selectView(), QStringLiteral("cancelButton")));
    ASSERT_EVENTUALLY(!opened(selectView()), Wait);
    EXPECT_EQ(viewers()->videoViewCount(), 0u);
}

// ---- A graphics adapter whose hardware decoding is not trusted --------------------------------------

TEST(VideoOldAdapter, HardwareDecodingIsAskedForFirst)
{
    ASSERT_FALSE(RenderEnvironment::instance()->canUseHawrdAcceleration())
        << "the run's KESTROW_SYSFS_ROOT names an adapter of the blacklist";
    openFromMainWindow();
    QQuickWindow *view = videoView();
    choose(camera(2));
    waitForPictures({0}, 5);
    QQuickItem *p = panel(0);
    VideoViewSource *s = source(0);
    ASSERT_TRUE(s);
    QSignalSpy requests(s->output(), &VideoOutput::_setDecoderType);

    const auto ask = [view, p] {
        openMenu(p, QPointF(40, 40));
        hoverRow(p, 2);
        chooseEntry(p, 1);
        closeMenu(p);
        ASSERT_EVENTUALLY(opened(find(view, QStringLiteral("decoderConfirmDialog"))), Wait);
    };
    ask();
    QObject *dialog = find(view, QStringLiteral("decoderConfirmDialog"));
    EXPECT_EQ(find(dialog, QStringLiteral("content"))->property("text").toString(),
              QCoreApplication::translate("VideoDisplayPanel",
                                          "检测到当前显卡为%1，硬件解码可能会因驱动不兼容而导致崩溃，是否继续？")
                  .arg(RenderEnvironment::instance()->renderer()));
    EXPECT_FALSE(RenderEnvironment::instance()->renderer().isEmpty());
    picture(view, QStringLiteral("video-decoder-ask"), UserData);

    // "No" keeps the decoder.
    click(item(dialog, QStringLiteral("rejectButton")));
    ASSERT_EVENTUALLY(!find(view, QStringLiteral("decoderConfirmDialog")), Wait);
    EXPECT_EQ(requests.count(), 0);

    // "Yes" asks the viewer for hardware.
    ask();
    dialog = find(view, QStringLiteral("decoderConfirmDialog"));
    click(item(dialog, QStringLiteral("acceptButton")));
    ASSERT_EVENTUALLY(!find(view, QStringLiteral("decoderConfirmDialog")), Wait);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.at(0).at(0).value<uchar>(), uchar(VideoViewSource::HardwareDecoder));
    waitForPictures({0}, 10);
    expectCameraPictures({0}, "after the decoder change", p);
}

} // namespace
