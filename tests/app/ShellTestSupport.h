#pragma once
// What the shell's tests share: a stand-in for the Application, short
// sign-in timings, and a cloud facade that exists without a server.
#include "AccountManager.h"
#include "LoginController.h"
#include "ShellHost.h"
#include "VELKCloud.h"
#include "VELKLinkUser.h"
#include "closed_cloud.h"

#include <functional>

// A stand-in for the Application: switches for the link, real remembered
// accounts, and counts of the window and restart calls.
class FakeShellHost : public ShellHost
{
public:
    bool serverConnected() const override { return connected ? connected() : false; }
    int tcpConnectivityState() const override
    {
        return connectivity ? connectivity() : (serverConnected() ? 3 : 0);
    }
    quint64 tcpLinkDrops() const override { return drops; }
    AccountManager *accountManager() const override { return const_cast<AccountManager *>(&accounts); }
    void showMainWindow() override { ++mainWindowShown; }
    void restart() override { ++restarts; }

    std::function<bool()> connected;
    // Unset: 3 (Exchanged) while connected() holds, else 0 (Idle).
    std::function<int()> connectivity;
    // The times the usable link went down.
    quint64 drops = 0;
    AccountManager accounts;
    int mainWindowShown = 0;
    int restarts = 0;
};

// The sign-in controller's times, short enough for a test.
inline LoginController::Timings fastLoginTimings(int loginTimeout = 5000, int autoLoginTimeout = 5000)
{
    LoginController::Timings t;
    t.autoLoginDelay = 100;
    t.autoLoginTimeout = autoLoginTimeout;
    t.loginTimeout = loginTimeout;
    t.errorClearDelay = 300;
    return t;
}
