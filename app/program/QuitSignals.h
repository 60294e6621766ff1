#pragma once

class Application;

// SIGTERM and SIGINT end the program in order: the handler only writes a
// byte into a socket pair, and the event loop, woken by it, runs
// Application::beforeExit (which closes the streams at the cloud and signs
// out within its guard). A second signal while that runs ends the event
// loop at once, with code 1.
//
// catchQuitSignals() takes the signals over as early as possible (before the
// application object, whose start-up takes a while): a signal that comes
// before the application exists waits in the socket pair.
// handleQuitSignals(app) then lets the application's event loop read them.
void catchQuitSignals();
void handleQuitSignals(Application *app);
