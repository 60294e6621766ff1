// The splash window as the X server draws it (Xvfb, Mesa for OpenGL): its
// form, the animation playing (only while the window shows), a click that
// does not hide it, the close button asking the program to end, and
// screenshots in both languages written to <build>/screenshots for a person
// to look at.
#include "AppStartWin.h"
#include "AppSettings.h"
#include "I18n.h"
#include "PrimaryScreen.h"
#include "ShellTestSupport.h"
#include "VELKCloud.h"

#include "qt_printers.h"
#include "qt_wait.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The window as the X server has it on screen.
QImage grabFromScreen(QWidget &window)
{
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

int distinctColours(const QImage &image, const QRect &area)
{
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            colours.insert(image.pixel(x, y));
        }
    }
    return colours.size();
}

int brightPixels(const QImage &image, const QRect &area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            n += qGray(image.pixel(x, y)) > 200;
        }
    }
    return n;
}

class AppStartWinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!onX11()) {
            GTEST_SKIP() << "needs an X display (run under xvfb-run); platform is "
                         << QGuiApplication::platformName().toStdString();
        }
        closedCloudUser();
    }
};

TEST_F(AppStartWinTest, FormAndScreenshotsInBothLanguages)
{
    const QString folder = QStringLiteral(KESTROW_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    AppSettings::setLanguage(QStringLiteral("Chinese"));
    I18n i18n;
    QImage images[2];
    for (I18n::Language language : {I18n::CHINESE, I18n::ENGLISH}) {
        SCOPED_TRACE(int(language));
        i18n.setLanguage(language);
        AppStartWin splash;
        const AppStartWin::Form &form = splash.form();
        EXPECT_EQ(splash.size(), QSize(324, 324));
        EXPECT_EQ(form.showImage->objectName(), QStringLiteral("ShowImage"));
        EXPECT_EQ(form.showImage->geometry(), QRect(0, 0, 324, 208));
        EXPECT_EQ(form.appName->geometry(), QRect(8, 228, 311, 31));
        EXPECT_EQ(form.waitingTips->objectName(), QStringLiteral("WaintingTips"));
        EXPECT_EQ(form.closer->geometry(), QRect(290, 0, 32, 32));
        EXPECT_EQ(form.appName->font().pointSize(), 18);
        EXPECT_TRUE(form.appName->font().bold());
        // The form's family is not on this system; the CJK face stands in.
        EXPECT_EQ(QFontInfo(form.appName->font()).family(), AppStartWin::substituteFamily());
        EXPECT_FALSE(form.closer->icon().isNull()) << "the SVG icon needs Qt's SVG image plug-in";
        ASSERT_TRUE(splash.movie()->isValid()) << "the GIF needs Qt's GIF image plug-in";
        if (language == I18n::CHINESE) {
            EXPECT_EQ(form.appName->text(), QStringLiteral("Kestrow透传"));
            EXPECT_EQ(form.waitingTips->text(), QStringLiteral("启动中......"));
        } else {
            EXPECT_EQ(form.appName->text(), QStringLiteral("Kestrow Transmission"));
            EXPECT_EQ(form.waitingTips->text(), QStringLiteral("Starting......"));
            EXPECT_EQ(splash.windowTitle(), QStringLiteral("Kestrow Transmission"));
        }

        const QRect available = QGuiApplication::primaryScreen()->geometry();
        splash.move((available.width() - splash.width()) / 2, (available.height() - splash.height()) / 2);
        splash.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
        const int firstFrame = splash.movie()->currentFrameNumber();
        ASSERT_EVENTUALLY(splash.movie()->currentFrameNumber() != firstFrame, 5000);
        // What the X server shows once the window's drawing has reached it.
        const QRgb ground = QColor(0x16, 0x22, 0x33).rgb();
        QImage shot;
        ASSERT_EVENTUALLY((shot = grabFromScreen(splash)).pixel(4, 316) == ground &&
                              brightPixels(shot, QRect(8, 228, 311, 31)) > 40,
                          10000);
        ASSERT_EQ(shot.size(), QSize(324, 324));
        const QString name = folder + (language == I18n::CHINESE ? QStringLiteral("/splash-zh_CN.png")
                                                                 : QStringLiteral("/splash-en_US.png"));
        ASSERT_TRUE(shot.save(name)) << name.toStdString();
        images[language] = shot;

        // The animation's rings, the white text and the white close cross.
        EXPECT_GT(distinctColours(shot, QRect(0, 0, 324, 208)), 4);
        EXPECT_GT(brightPixels(shot, QRect(8, 228, 311, 31)), 40);
        EXPECT_GT(brightPixels(shot, QRect(18, 277, 286, 18)), 10);
        EXPECT_GT(brightPixels(shot, QRect(296, 6, 20, 20)), 10);

        // A click on the animation keeps the splash.
        QTest::mouseClick(form.showImage, Qt::LeftButton);
        QTest::mouseClick(&splash, Qt::LeftButton, {}, QPoint(160, 300));
        QCoreApplication::processEvents();
        EXPECT_TRUE(splash.isVisible());

        // The close button asks to end the program; the window stays.
        QSignalSpy close(&splash, &AppStartWin::close);
        QTest::mouseClick(form.closer, Qt::LeftButton);
        EXPECT_EQ(close.count(), 1);
        EXPECT_TRUE(splash.isVisible());
    }
    // The name line differs between the languages; the animation region is
    // drawn in both.
    EXPECT_NE(images[0].copy(8, 228, 311, 31), images[1].copy(8, 228, 311, 31));
}

// The splash is hidden, not deleted, once the login view stands: its
// animation must not go on decoding in the GUI thread.
TEST_F(AppStartWinTest, TheAnimationRunsOnlyWhileTheWindowIsShown)
{
    AppStartWin splash;
    ASSERT_TRUE(splash.movie()->isValid()) << "the GIF needs Qt's GIF image plug-in";
    EXPECT_NE(splash.movie()->state(), QMovie::Running) << "not shown yet";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        splash.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
        EXPECT_EQ(splash.movie()->state(), QMovie::Running);
        const int shownFrame = splash.movie()->currentFrameNumber();
        ASSERT_EVENTUALLY(splash.movie()->currentFrameNumber() != shownFrame, 5000);

        splash.hide();
        EXPECT_EQ(splash.movie()->state(), QMovie::Paused);
        EXPECT_FALSE(splash.isVisible());
    }
}

TEST_F(AppStartWinTest, CloseQuitsTheEventLoop)
{
    AppStartWin splash;
    QObject::connect(&splash, &AppStartWin::close, qApp, &QCoreApplication::quit);
    splash.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    QTimer::singleShot(0, splash.form().closer,
                       [&] { QTest::mouseClick(splash.form().closer, Qt::LeftButton); });
    QTimer guard;
    bool timedOut = false;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    guard.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
}

TEST_F(AppStartWinTest, ScreenWidthComesFromTheXServer)
{
    EXPECT_EQ(PrimaryScreen::width(), QGuiApplication::primaryScreen()->geometry().width());
}

} // namespace
