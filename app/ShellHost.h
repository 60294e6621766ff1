#pragma once

#include <QtGlobal>

class AccountManager;

// What the sign-in, registration and request controllers need of the object
// that builds and wires the shell (the Application): the cloud link's state,
// the remembered accounts, the main window and a restart. The
// Application implements it and hands itself to the controllers; tests hand
// in a fake. Nothing else of the Application is reached from here.
class ShellHost
{
public:
    virtual ~ShellHost() = default;

    // True while the cloud TCP link is usable (connectivity state Exchanged).
    virtual bool serverConnected() const = 0;
    // The last TCP connectivity state the library reported
    // (VELKLinkClientTcp::ConnectivityState: 3 Exchanged is usable).
    virtual int tcpConnectivityState() const = 0;
    // How many times the usable TCP link has gone down so far: the cloud
    // answers a request only on the connection it came by.
    virtual quint64 tcpLinkDrops() const = 0;
    // The remembered accounts; never null.
    virtual AccountManager *accountManager() const = 0;
    // Loads the main window after a successful sign-in.
    virtual void showMainWindow() = 0;
    // Signing out: closes the windows, shuts down and starts the program again.
    virtual void restart() = 0;
};
