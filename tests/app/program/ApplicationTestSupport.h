#pragma once
// What the Application tests share with their main (ApplicationTestMain.cpp).
#include "Application.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QMessageBox>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <optional>

namespace apptest {

// Points HOME, the XDG folders and TMPDIR (home/tmp) of this process into
// `home`, and the session bus nowhere (no secret store: the sign-in token
// lives in the settings file). Returns TMPDIR.
inline QString useFreshHome(const QTemporaryDir &home)
{
    if (!home.isValid()) {
        qFatal("cannot create a temporary HOME");
    }
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/.local/share")));
    QDir(home.path()).mkpath(QStringLiteral("tmp"));
    const QString temporary = home.path() + QStringLiteral("/tmp");
    qputenv("TMPDIR", QFile::encodeName(temporary));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrow-no-bus");
    return temporary;
}

// The process's application, built before the tests run.
extern Application *app;
// The start-up's trace, one entry per step, in order.
extern QStringList startupTrace;
// What the desktop is said to offer (ApplicationSetup::systemTrayAvailable).
extern bool trayAvailable;
// Each restart's program and arguments, instead of a process.
extern QList<QPair<QString, QStringList>> startedProcesses;
// TMPDIR of this process.
extern QString temporaryFolder;
// The X display this process started for itself (KESTROW_TEST_OWN_DISPLAY),
// or empty.
extern QString privateDisplay;
// How often the settings file was written (made, put in its place, or
// written in place) since before the Application was built: so far, and when the
// start had loaded its sign-in window. -1, and why in settingsWatchError,
// when the writes cannot be seen.
int settingsFileWrites();
extern int settingsFileWritesAtWindow;
extern QString settingsWatchError;

// Runs the event loop until the application has been told to end (its
// code) or timeoutMs passed (nothing).
inline std::optional<int> waitForExit(int timeoutMs)
{
    if (!app->exitCode()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(0); });
        timer.start(timeoutMs);
        // Ended by QCoreApplication::exit as well, which ends every loop.
        loop.exec();
    }
    return app->exitCode();
}

// Closes the next modal box (after handing it to `look`) from a timer, as
// the user's OK does.
inline void closeNextModalBox(const std::function<void(QMessageBox *)> &look)
{
    auto *poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, look] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        look(box);
        box->done(QMessageBox::Ok);
    });
    poll->start(20);
}

} // namespace apptest
