// Which of the program's windows the user can see (ProgramWindows): real
// windows on the X server, stacked, raised, moved and hidden as the program
// does it.
#include "ProgramWindows.h"
#include "stretched_wait.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int Wait = 30000; // ms: generous, for a loaded machine

class ProgramWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "no X server (platform " << QGuiApplication::platformName().toStdString()
                         << "): the stacking order is the X server's";
        }
        for (QQuickWindow *w : {&a, &b}) {
            w->setFlags(Qt::Window | Qt::FramelessWindowHint);
            w->setGeometry(200, 200, 300, 200);
        }
    }

    static void show(QWindow &window)
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, Wait));
    }

    QQuickWindow a;
    QQuickWindow b;
    ProgramWindows windows;
};

// Each step changes the screen and says which of the two windows is in sight.
TEST_F(ProgramWindowsTest, AWindowIsInSightUnlessAnotherOfTheProgramsLiesOverIt)
{
    QRasterWindow other; // not a window of the program's views (a tray icon's)
    other.setFlags(Qt::Window | Qt::FramelessWindowHint);
    other.setGeometry(250, 250, 100, 100);
    const struct
    {
        const char *what;
        std::function<void()> step;
        bool aInSight;
        bool bInSight;
    } steps[] = {
        {"A alone", [&] { show(a); }, true, false},
        {"B opened over A at the same place", [&] { show(b); }, false, true},
        {"A raised", [&] { a.raise(); }, true, false},
        {"B raised again", [&] { b.raise(); }, false, true},
        {"B moved beside A", [&] { b.setPosition(600, 200); }, true, true},
        {"B moved over a corner of A", [&] { b.setPosition(450, 350); }, false, true},
        {"a window not of the views over A", [&] { b.setPosition(600, 200); show(other); }, true, true},
        {"B hidden", [&] { b.hide(); }, true, false},
        {"A hidden", [&] { a.hide(); }, false, false},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        s.step();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(kestrow_test::waitFor(
            [&] { return windows.inSight(&a) == s.aInSight && windows.inSight(&b) == s.bInSight; }, Wait))
            << "A " << windows.inSight(&a) << ", B " << windows.inSight(&b);
    }
    EXPECT_FALSE(windows.inSight(nullptr));
}

} // namespace
