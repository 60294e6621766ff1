#pragma once

#include <QObject>

// Starts the program again: after a sign-out, and after the account signed
// in elsewhere. The windows close, the running program shuts down in order
// (Application::beforeExit) and a new one starts with the same arguments
// (the application's restart arguments) while this one is still ending;
// the new one opens at the sign-in view. Nothing is started when the
// program was already ending for another reason (the user quit meanwhile).
// GUI thread.
class RestartApp : public QObject
{
    Q_OBJECT
public:
    // Made on the first call, never deleted.
    static RestartApp *instance();

    // The flag tells a sign-out (true) from a repeated sign-in (false); both
    // restart alike.
    void restart(bool signedOut);

private:
    RestartApp() = default;
};
