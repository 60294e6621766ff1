#pragma once

#include <QList>

class Application;

// SIGTERM and SIGINT end the program in order: the handler only writes a
// byte into a socket pair, and the event loop, woken by it, runs
// Application::beforeExit (which closes the streams at the cloud and signs
// out within its guard). A signal again while that runs makes the ending
// sooner (Application::endSooner): it waits for nothing more than the
// relays' closing and the sign-out's writing, a restart in place is called
// off, and the program ends with code 1 by its own exit.
//
// catchQuitSignals() takes the signals over as early as possible (before the
// application object, whose start-up takes a while): a signal that comes
// before the application exists waits in the socket pair.
// handleQuitSignals(app) then lets the application's event loop read them.
//
// Across a restart in place (RestartApp::replaceProcess) no signal is lost:
// once the run's event loop has ended, keepQuitSignalsForNextRun() keeps the
// socket pair open across the exec (named in the environment, taken up by
// the new run's catchQuitSignals) and blocks the signals in the calling
// thread, so that one that comes while the process image is replaced waits
// as pending until the new run has caught them. quitSignalWaiting() tells
// main that one came after the event loop had ended: the program then ends
// instead of starting again.
void catchQuitSignals();
void handleQuitSignals(Application *app);
// The descriptors that must stay open across the exec.
QList<int> keepQuitSignalsForNextRun();
bool quitSignalWaiting();
