#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// Starts the program again: after a sign-out, and after the account signed
// in elsewhere. The windows close, the running program shuts down in order
// (Application::beforeExit) and, once it has ended, the program replaces
// itself with a new run of its own file with the same arguments (the
// application's restart arguments), which opens at the sign-in view. The
// new run keeps the process: its id, its terminal, its standard output and
// whoever waits for it (scripts/run, a desktop session), so that what
// serves the program (the run command's cloud simulator) serves the new run
// too, and Ctrl-C still reaches it. Nothing is started when the program was
// already ending for another reason (the user quit meanwhile).
//
//   restart()                          at the sign-out or the repeated sign-in
//   ... the event loop ends, main ends the Application's run ...
//   RestartApp::instance()->replaceProcess();   in main: returns only on failure
//
// A request to end that comes before the process is replaced (a signal
// while the run ends, ProgramShutdown::endSooner; or once its event loop has
// ended, QuitSignals) calls the restart off: the program ends.
//
// Where the application's setup has its own startProcess (tests), that is
// called at once instead. GUI thread.
//
// The screen is never empty meanwhile: the splash shows from the start of
// the restart, and on X11 the new run takes over this run's connection to
// the X server (its descriptor stays open across execv), which keeps that
// splash on the screen until the new run's first window has drawn:
//
//   old run: splash shown ... replaceProcess()  (X connection not closed)
//   new run: adoptEarlierRun() in main ... (no splash of its own: the old
//            one stands where it would) ... the sign-in window draws ->
//            releaseEarlierRun(): the X server drops the old connection and
//            the old splash with it.
class RestartApp : public QObject
{
    Q_OBJECT
public:
    // Made on the first call, never deleted.
    static RestartApp *instance();

    // The flag tells a sign-out (true) from a repeated sign-in (false); both
    // restart alike.
    void restart(bool signedOut);

    // Whether a restart waits for the end of this run.
    bool restartPending() const { return _pending.has_value(); }
    // A request to end came while the restart waited for this run's end:
    // the program ends instead (said in the log). Nothing when none waits.
    void cancel();
    // Replaces the process with the new run when a restart is pending (no
    // return then). Returns false when none is, or when the program could
    // not be started (said on standard error). Call once the Application
    // has ended its run (Application::endRun), while the application object
    // and its splash still stand. `keepOpen`: descriptors the new run takes
    // up (besides the window system's connection).
    bool replaceProcess(const QList<int> &keepOpen = {});

    // In a run that replaced an earlier one: takes the earlier run's window
    // system connection named in the environment (and the name out of it).
    // First thing in main, before anything opens a descriptor.
    void adoptEarlierRun();
    // Whether the earlier run's splash still stands on the screen.
    bool earlierRunShown() const { return _earlierRun >= 0; }
    // Lets the earlier run's windows go (closes its connection); once this
    // run shows a window of its own. Nothing when there was none.
    void releaseEarlierRun();

    // The environment variable that names the connection to the new run.
    static constexpr const char *EarlierRunVariable = "KESTROW_EARLIER_RUN_WINDOWS";

private:
    RestartApp() = default;
    // This run's X connection (flushed), or -1 off X11.
    static int windowSystemConnection();

    struct Run
    {
        QString program;
        QStringList arguments;
    };
    std::optional<Run> _pending;
    int _earlierRun = -1;
};
