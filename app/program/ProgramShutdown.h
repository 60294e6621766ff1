#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class Application;
class QTimer;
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
//                  quits once its relays have stopped (nothing is open at
//                  the cloud any more) to start again in place. An ending
//                  already under way waits for the cloud no more.
//   restart (sign-out, signed in elsewhere) -> the splash shows, the windows
//                  close, beforeExit; the splash stays up until the new run
//                  replaces it (RestartApp).
//   a second request to end (endSooner: a signal again) while any of this
//                  runs -> a restart waiting for this run's end is called
//                  off; the relays are still waited for (what their stations
//                  sent is counted only as they close), the streams' close at
//                  the cloud is asked for but not waited for, the sign-out
//                  is written as before; then quit with code 1.
//
// Every wait of the ending hangs on one context object: when the run is torn
// down (letGo, from Application::endRun) the waits go with it, so that
// nothing of the ending runs among objects that are being destroyed (a
// relay's destroyed() during the relay manager's destructor, the watchers
// already gone).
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
    // A request to end while the ending runs (see above); `what` names it
    // for the log ("SIGTERM"). Any number of times.
    void endSooner(const QString &what);
    // The run is being torn down: whatever the ending still waits for is let
    // go, and nothing of it runs any more. Before the objects it reaches go.
    void letGo();

    // True once beforeExit has begun (or the program is quitting otherwise).
    bool isExiting() const { return _exiting; }
    // The code the event loop was told to end with, once it was.
    std::optional<int> exitCode() const { return _exitCode; }

private:
    // Where the ending is: what it waits for.
    enum class Phase
    {
        Running,
        StoppingRelays,
        ClosingStreams,
        SigningOut,
        Quitting,
    };
    using Watchers = std::vector<QPointer<TransmissionWatcher>>;

    // Stops every relay that runs, then `then` once all have stopped, or
    // after RelayCloseWait.
    void closeRelaysThen(std::function<void()> then);
    void closeWatchers(const Watchers &candidates);
    // The wait for the streams' close ends (every watcher reported closed,
    // the guard gave up, or a second request did): the sign-out follows.
    void endStreamsWait();
    void signOutAndQuit();
    static const char *phaseText(Phase phase);

    Application &_app;
    Phase _phase = Phase::Running;
    // The context of every connection and timer the ending waits on; made
    // when the ending begins, deleted by letGo().
    QPointer<QObject> _waits;
    QPointer<QTimer> _streamsGuard;
    bool _exiting = false;
    bool _quitting = false;
    bool _signingOut = false;
    bool _sooner = false;
    bool _cloudShutDown = false;
    bool _cloudEndedSession = false;
    std::optional<int> _exitCode;
};
