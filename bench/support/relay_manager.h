#pragma once
// The relay manager as the program makes it once the user is known, for the
// benchmarks that run the program's relays.
//
//   LinkRemoverManager *manager = relayManager(dir.path(), user, terminalCid, error);
#include "LinkRemoverManager.h"
#include "VELKLinkTerminal.h"
#include "VELKLinkUser.h"

#include <QTest>

namespace benchsupport {

// The relay manager of the signed-in user, its settings in path, once the
// device terminal is online (the link types of the relays to be made are
// registered by the caller). nullptr with error set when it does not come
// online. The manager lives as long as the process.
inline LinkRemoverManager *relayManager(const QString &path, VELKLinkUser *user, const QByteArray &terminal,
                                        QString &error)
{
    auto *manager = new LinkRemoverManager(path);
    manager->setSettingsScopeID(user->userCID());
    manager->clear();
    manager->load();
    if (!QTest::qWaitFor(
            [user, terminal] {
                return user->getVelkLinkTerminalByCID(terminal) &&
                       user->getVelkLinkTerminalByCID(terminal)->onlineStatus();
            },
            10000)) {
        error = QStringLiteral("the device is not online");
        return nullptr;
    }
    return manager;
}

} // namespace benchsupport
