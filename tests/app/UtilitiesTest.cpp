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
#include <QTranslator>
#include <gtest/gtest.h>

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
    EXPECT_LT(clock.elapsed(), 5) << "a refused wait does not wait";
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
