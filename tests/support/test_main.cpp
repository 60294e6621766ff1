// Shared main of the GoogleTest executables: a Qt application object (so
// that QSignalSpy, timers and queued connections work) and a fresh HOME per
// process, so that no test reads or writes the user's real data folder. A
// run with skipped cases ends with the code ctest shows as Skipped
// (test_outcome.h).
#include "test_outcome.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>
#include <gtest/gtest.h>

#ifdef KESTROW_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kestrow-test-home-XXXXXX"));
    if (!home.isValid()) {
        qFatal("cannot create a temporary HOME");
    }
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));

#ifdef KESTROW_TEST_GUI
    // Without a display the GUI tests still start (offscreen) and skip what
    // needs a real window system, instead of aborting in QApplication.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return testoutcome::runAllTests();
}
