#pragma once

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
//   ... the event loop ends, main destroys the Application ...
//   RestartApp::instance()->replaceProcess();   in main: returns only on failure
//
// Where the application's setup has its own startProcess (tests), that is
// called at once instead. GUI thread.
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
    // Replaces the process with the new run when a restart is pending (no
    // return then). Returns false when none is, or when the program could
    // not be started (said on standard error). Call once the Application is
    // gone.
    bool replaceProcess();

private:
    RestartApp() = default;

    struct Run
    {
        QString program;
        QStringList arguments;
    };
    std::optional<Run> _pending;
};
