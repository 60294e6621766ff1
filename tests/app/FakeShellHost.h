#pragma once
// A stand-in for the Application in the controllers' tests: a switch for the
// link, real remembered accounts, and counts of the window and restart calls.
#include "AccountManager.h"
#include "ShellHost.h"

#include <functional>

class FakeShellHost : public ShellHost
{
public:
    bool serverConnected() const override { return connected ? connected() : false; }
    AccountManager *accountManager() const override { return const_cast<AccountManager *>(&accounts); }
    void showMainWindow() override { ++mainWindowShown; }
    void restart() override { ++restarts; }

    std::function<bool()> connected;
    AccountManager accounts;
    int mainWindowShown = 0;
    int restarts = 0;
};
