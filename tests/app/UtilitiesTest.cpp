// Validators as the sign-in and registration forms use them, the short time
// texts in both languages, the precise wait and the start-up scale factor.
#include "AppResources.h"
#include "PreciseSleep.h"
#include "PrimaryScreen.h"
#include "TimeUtils.h"
#include "Validator.h"

#include "qt_printers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTranslator>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <ctime>

namespace {

TEST(ValidatorTest, EmailAddresses)
{
    const struct
    {
        const char *value;
        bool ok;
    } rows[] = {
        {"alice@example.com", true},
        {"a.b-c+d_e@ex-ample.cn", true},
        {"x@y.io", true},
        {"x@y.c", false},
        {"x@y", false},
        {"@example.com", false},
        {"a b@example.com", false},
        {" a@example.com", false},
        {"a@exa.mple.com", false},
        {"a@example.c0m", false},
        {"用户@example.com", false},
        {"", false},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(Validator::isEmail(QString::fromUtf8(row.value)), row.ok) << row.value;
    }
}

TEST(ValidatorTest, MainlandMobileNumbers)
{
    // Second and third digits the pattern accepts, then the cases beside them.
    const char *accepted[] = {"130", "139", "145", "147", "149", "150", "153", "155",
                              "159", "162", "165", "166", "167", "170", "173", "175",
                              "179", "180", "189", "190", "193", "195", "199"};
    for (const char *prefix : accepted) {
        EXPECT_TRUE(Validator::isPhoneNumber(QString::fromLatin1(prefix) + QStringLiteral("12345678")))
            << prefix;
    }
    const char *refused[] = {"154", "120", "140", "146", "160", "163", "194", "100", "110"};
    for (const char *prefix : refused) {
        EXPECT_FALSE(Validator::isPhoneNumber(QString::fromLatin1(prefix) + QStringLiteral("12345678")))
            << prefix;
    }
    // 174: only 1740x, 17410 to 17412 and 1749x.
    EXPECT_TRUE(Validator::isPhoneNumber(QStringLiteral("17400123456")));
    EXPECT_TRUE(Validator::isPhoneNumber(QStringLiteral("17412123456")));
    EXPECT_TRUE(Validator::isPhoneNumber(QStringLiteral("17490123456")));
    EXPECT_FALSE(Validator::isPhoneNumber(QStringLiteral("17413123456")));
    EXPECT_FALSE(Validator::isPhoneNumber(QStringLiteral("17450123456")));
    EXPECT_TRUE(Validator::isPhoneNumber(QStringLiteral("13800000001")));
    EXPECT_FALSE(Validator::isPhoneNumber(QStringLiteral("1380000000")));
    EXPECT_FALSE(Validator::isPhoneNumber(QStringLiteral("138000000012")));
    EXPECT_FALSE(Validator::isPhoneNumber(QStringLiteral("12345")));
    EXPECT_FALSE(Validator::isPhoneNumber(QStringLiteral("1380000000１"))) << "a full-width digit";
}

TEST(ValidatorTest, PasswordsNeedThreeOfFourClasses)
{
    const struct
    {
        const char *value;
        bool ok;
    } rows[] = {
        {"abcdefG1", true},           // seven letters of both cases and a digit
        {"abcdef1!", true},           // lower, digit, punctuation
        {"ABCDEF1!", true},           // upper, digit, punctuation
        {"abcdEF !", true},           // lower, upper, blank
        {"abcdefg1", false},          // two classes
        {"aB1!x", false},             // four classes, five characters
        {"aB1!xxxx", true},           // eight
        {"aB1!xxxxxxxxxxxx", true},   // sixteen
        {"aB1!xxxxxxxxxxxxx", false}, // seventeen
        {"aB1xxxx", false},           // seven
        {"abcdefgh", false},          // eight lower-case letters
        {"********", false},          // the automatic sign-in placeholder
        {"abcdefg-1", false},         // '-' is not in the punctuation class
        {"abcdefg_1", false},
        {"abcdefg+1", false},
        {"abcdefg=1", false},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(Validator::passwordComplexEnough(QByteArray(row.value)), row.ok) << row.value;
    }
    // Each of the 29 punctuation characters counts as the third class.
    const QByteArray punctuation("`~!@#$%^&*(){}|[]\\:\";'<>?,./ ");
    ASSERT_EQ(punctuation.size(), 29);
    for (char c : punctuation) {
        EXPECT_TRUE(Validator::passwordComplexEnough(QByteArray("abcdef1") + c)) << c;
    }
}

TEST(ValidatorTest, CodesCidsAndNicknames)
{
    EXPECT_TRUE(Validator::isCaptcha(QStringLiteral("012345")));
    EXPECT_FALSE(Validator::isCaptcha(QStringLiteral("12345")));
    EXPECT_FALSE(Validator::isCaptcha(QStringLiteral("1234567")));
    EXPECT_FALSE(Validator::isCaptcha(QStringLiteral("12a456")));

    EXPECT_TRUE(Validator::isDeviceCID(QByteArray(20, '\0')));
    EXPECT_FALSE(Validator::isDeviceCID(QByteArray(19, 'x')));
    EXPECT_FALSE(Validator::isDeviceCID(QByteArray(21, 'x')));

    // The wire limits in UTF-8 bytes: 24 ASCII letters, 8 Chinese characters
    // (3 bytes each).
    EXPECT_TRUE(Validator::isNickname(QString(24, QLatin1Char('a'))));
    EXPECT_FALSE(Validator::isNickname(QString(25, QLatin1Char('a'))));
    EXPECT_TRUE(Validator::isNickname(QStringLiteral("飞行员飞行员飞行")));
    EXPECT_FALSE(Validator::isNickname(QStringLiteral("飞行员飞行员飞行员")));
    EXPECT_TRUE(
        Validator::isNickname(QStringLiteral("  ") + QString(24, QLatin1Char('a')) + QStringLiteral(" ")));
    EXPECT_FALSE(Validator::isNickname(QStringLiteral("   ")));
    EXPECT_FALSE(Validator::isNickname(QString()));
}

quint64 at(int year, int month, int day, int hour, int minute)
{
    return quint64(QDateTime(QDate(year, month, day), QTime(hour, minute)).toMSecsSinceEpoch());
}

TEST(TimeUtilsTest, ShortTextsInBothLanguages)
{
    initAppResources();
    const QDateTime now(QDate(2024, 3, 10), QTime(15, 30));
    struct Row
    {
        quint64 timestamp;
        const char *chinese;
        const char *english;
    };
    const Row rows[] = {
        {at(2023, 4, 7, 9, 5), "2023年04月07日", "2023/04/07"},        // last year
        {at(2024, 3, 9, 23, 59), "03月09日   23:59", "09/03   23:59"}, // yesterday
        {at(2024, 2, 25, 8, 1), "02月25日   08:01", "25/02   08:01"},  // the 25th of last month
        {at(2024, 2, 10, 8, 1), "02月10日   08:01", "10/02   08:01"},  // same day, last month
        {at(2024, 3, 10, 0, 0), "00 : 00", "00 : 00"},                 // earlier today
        {at(2024, 3, 10, 15, 29), "15 : 29", "15 : 29"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(TimeUtils::toShortString(row.timestamp, now), QString::fromUtf8(row.chinese))
            << row.chinese;
    }
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/i18n/kestrow_source_en_US.qm")));
    QCoreApplication::installTranslator(&english);
    for (const Row &row : rows) {
        EXPECT_EQ(TimeUtils::toShortString(row.timestamp, now), QString::fromUtf8(row.english))
            << row.english;
    }
    QCoreApplication::removeTranslator(&english);
    // The invokable reads the clock.
    EXPECT_EQ(TimeUtils::instance()->toShortString(quint64(QDateTime::currentMSecsSinceEpoch())).size(), 7);
}

TEST(PreciseSleepTest, WaitsAtLeastTheTimeAndReportsIt)
{
    // How late the wake-up is depends on the machine's load (other test
    // programs run beside this one): a wait is never short, and it reports
    // false only when it took more than twice its time. The spread is the
    // benchmark's business.
    int onTime = 0;
    for (int ms : {1, 5, 33}) {
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer clock;
            clock.start();
            const bool inTime = preciseSleep(ms);
            const qint64 elapsed = clock.nsecsElapsed();
            EXPECT_GE(elapsed, qint64(ms) * 1000000) << ms;
            if (!inTime) {
                EXPECT_GT(elapsed, qint64(2 * ms) * 1000000) << ms;
            }
            onTime += inTime;
        }
    }
    EXPECT_GT(onTime, 0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(preciseSleep(0));
    EXPECT_FALSE(preciseSleep(-5));
    // A refused wait returns at once: -5 taken as a count of milliseconds
    // would wait 49 days. Far above what a loaded machine takes for two
    // calls, far below any wait.
    EXPECT_LT(clock.elapsed(), 1000) << "a refused wait does not wait";
}

TEST(PrimaryScreenTest, ScaleFactorText)
{
    const struct
    {
        int width;
        const char *text;
    } rows[] = {{0, ""},           {1366, ""},    {1920, ""}, {1921, "1.00052"},
                {2560, "1.33333"}, {2880, "1.5"}, {3840, "2"}};
    for (const auto &row : rows) {
        EXPECT_EQ(PrimaryScreen::scaleFactorText(row.width), QString::fromLatin1(row.text)) << row.width;
    }
}

// Puts DISPLAY back as it was when the test ends.
struct DisplayVariable
{
    DisplayVariable() : saved(qgetenv("DISPLAY")) {}
    ~DisplayVariable()
    {
        if (!saved.isNull()) {
            qputenv("DISPLAY", saved);
        } else {
            qunsetenv("DISPLAY");
        }
    }
    QByteArray saved;
};

// Two monitors side by side make one X screen as wide as both (RandR): the
// scale factor follows the primary monitor, as one 1920-pixel monitor beside
// another must not scale by 2. An X server of the test's own (Xvfb, one
// 3840-pixel screen) is split into monitors through RandR 1.5.
TEST(PrimaryScreenTest, WidthIsThePrimaryMonitorsOfSeveral)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        GTEST_SKIP() << "needs Xvfb (scripts/install-deps installs it) for a screen of several monitors";
    }
    QProcess server;
    // The server writes its display number to standard output once it
    // accepts connections.
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("3840x1080x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
    ASSERT_TRUE(server.waitForStarted(10000));
    QByteArray number;
    while (!number.endsWith('\n') && server.waitForReadyRead(20000)) {
        number += server.readAllStandardOutput();
    }
    ASSERT_TRUE(number.endsWith('\n'))
        << "Xvfb gave no display number: " << server.readAllStandardError().toStdString();
    const QByteArray name = ':' + number.trimmed();
    const DisplayVariable restore;
    qputenv("DISPLAY", name);

    Display *display = XOpenDisplay(name.constData());
    ASSERT_TRUE(display);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        major * 100 + minor < 105) {
        XCloseDisplay(display);
        server.kill();
        server.waitForFinished(10000);
        GTEST_SKIP() << "this X server has no RandR 1.5 monitors (" << major << "." << minor << ")";
    }
    const Window root = DefaultRootWindow(display);
    XRRScreenResources *resources = XRRGetScreenResources(display, root);
    ASSERT_TRUE(resources && resources->noutput > 0);
    const RROutput output = resources->outputs[0];
    XRRFreeScreenResources(resources);
    EXPECT_EQ(PrimaryScreen::width(), 3840) << "one monitor over the whole screen";

    const auto setMonitor = [display, root](const char *monitorName, int x, int width, RROutput shows,
                                            bool primary) {
        XRRMonitorInfo *monitor = XRRAllocateMonitor(display, shows ? 1 : 0);
        monitor->name = XInternAtom(display, monitorName, False);
        monitor->primary = primary;
        monitor->x = x;
        monitor->y = 0;
        monitor->width = width;
        monitor->height = 1080;
        monitor->mwidth = width * 254 / 960; // 96 dpi
        monitor->mheight = 286;
        if (shows) {
            monitor->outputs[0] = shows;
        }
        XRRSetMonitor(display, root, monitor);
        XRRFreeMonitors(monitor);
        XSync(display, False);
    };
    const struct
    {
        const char *what;
        bool leftPrimary;
        int width;
    } rows[] = {
        {"left of 2560 primary", true, 2560},
        {"right of 1280 primary", false, 1280},
    };
    for (const auto &row : rows) {
        // An output belongs to one monitor at a time: the old ones go first.
        for (const char *monitorName : {"KESTROW-LEFT", "KESTROW-RIGHT"}) {
            int count = 0;
            XRRMonitorInfo *monitors = XRRGetMonitors(display, root, False, &count);
            const Atom atom = XInternAtom(display, monitorName, False);
            for (int i = 0; i < count; ++i) {
                if (monitors[i].name == atom) {
                    XRRDeleteMonitor(display, root, atom);
                }
            }
            XRRFreeMonitors(monitors);
        }
        setMonitor("KESTROW-LEFT", 0, 2560, output, row.leftPrimary);
        setMonitor("KESTROW-RIGHT", 2560, 1280, None, !row.leftPrimary);
        EXPECT_EQ(PrimaryScreen::width(), row.width) << row.what;
        EXPECT_EQ(PrimaryScreen::scaleFactorText(PrimaryScreen::width()),
                  PrimaryScreen::scaleFactorText(row.width))
            << row.what;
    }
    XCloseDisplay(display);
    server.kill();
    server.waitForFinished(10000);
}

TEST(PrimaryScreenTest, NoDisplayNoWidth)
{
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    EXPECT_EQ(PrimaryScreen::width(), 0);
    qputenv("DISPLAY", ":kestrow-no-such-display");
    EXPECT_EQ(PrimaryScreen::width(), 0);
    if (!display.isNull()) {
        qputenv("DISPLAY", display);
    } else {
        qunsetenv("DISPLAY");
    }
}

} // namespace
