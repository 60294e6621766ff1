#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class Application;
class TransmissionWatcher;

// How the program ends, and how an ending that starts it again begins. The
// Application's beforeExit, launchWindows(false) and cloud session
// reactions hand over to it; it reaches the sign-in controller and the
// setup's times through the Application it belongs to. GUI thread.
//
//   beforeExit  -> the engine goes (Application); the relays that run stop,
//                  each closing its local peers, whose connections are read
//                  to their ends so that what they had sent is counted in
//                  the log (RelayCloseWait at most); both watchers close
//                  their streams at the cloud -> sign-out (0x0095) -> quit,
//                  with the event loop's code 0. Watchers that have not
//                  reported within exitGuard: logged, then the same sign-out
//                  and quit. The sign-out is waited for (signOutWait) until
//                  the link has written it.
//   server offline (tcpLinkStateChanged(false)) -> exit code -1 at once.
//   signed in elsewhere, or a sign-in refused once signed in (the library's
//                  after a reconnection) -> the links are shut down,
//                  automatic sign-in off, the user told why, and the program
//                  quits at once (nothing is open at the cloud any more) to
//                  start again in place.
//   restart (sign-out, signed in elsewhere) -> the splash shows, the windows
//                  close, beforeExit; the splash stays up until the new run
//                  replaces it (RestartApp).
class ProgramShutdown : public QObject
{
    Q_OBJECT
public:
    // Logged (and so shown in the in-app log) when the watchers did not
    // report within exitGuard.
    static constexpr const char *ExitGuardWarning = "Application Wait longer than specified time, force exit";
    // How long the program waits for its relays to stop (ms): longer than a
    // peer's connection may take to close (TCPConn::DefaultCloseTimeout).
    static constexpr int RelayCloseWait = 7000;

    explicit ProgramShutdown(Application &app);

    // What beforeExit does once the engine has gone: the watchers (those
    // that are not null, in their order) close their streams at the cloud,
    // then the user is signed out and the event loop ends. Once: a later
    // call finds the shutdown under way and does nothing.
    void closeStreamsAndQuit(const std::vector<TransmissionWatcher *> &watchers);
    // The cloud ended the session (title and text tell the user why): the
    // links go down and automatic sign-in off at once; then, from the event
    // loop, the notice, the restart and beforeExit. Once.
    void endCloudSession(const QString &title, const QString &text);
    bool cloudEndedSession() const { return _cloudEndedSession; }
    // Ends the event loop with `code`; once.
    void quitWith(int code);

    // True once beforeExit has begun (or the program is quitting otherwise).
    bool isExiting() const { return _exiting; }
    // The code the event loop was told to end with, once it was.
    std::optional<int> exitCode() const { return _exitCode; }

private:
    // Stops every relay that runs, then `then` once all have stopped, or
    // after RelayCloseWait.
    void closeRelaysThen(std::function<void()> then);
    void closeWatchers(const std::vector<TransmissionWatcher *> &candidates);
    void signOutAndQuit();

    Application &_app;
    bool _exiting = false;
    bool _quitting = false;
    bool _signingOut = false;
    bool _cloudShutDown = false;
    bool _cloudEndedSession = false;
    std::optional<int> _exitCode;
};
