#pragma once
// The cloud library's facade for tests that need it to exist but not to
// reach a server: its links try a closed loopback port. Made once per
// process; the signed-in user's model is filled by hand.
#include "VELKCloud.h"
#include "VELKLinkUser.h"

inline VELKLinkUser *closedCloudUser()
{
    static VELKLinkUser *user = [] {
        VELKCloud::Config config;
        config.appKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
        config.tcpHost = config.udpHost = QStringLiteral("127.0.0.1");
        config.tcpPort = config.udpPort = 9;
        VELKCloud::setGlobalConfig(config);
        return VELKCloud::instance()->velkLinkUserInstance();
    }();
    return user;
}
