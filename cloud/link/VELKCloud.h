#pragma once

#include "velkcloud_export.h"

#include <QObject>
#include <QString>

// The library's single entry point for the program.
class VELKCLOUD_EXPORT VELKCloud : public QObject
{
    Q_OBJECT
public:
    // Global configuration, set once by the program before the first instance().
    struct Config {
        QString appKey;  // 20 upper-case letters and digits
        QString tcpHost;
        quint16 tcpPort = 0;
        QString udpHost;
        quint16 udpPort = 0;
    };

    static void setGlobalConfig(VELKCloud::Config config);
    static VELKCloud::Config globalConfig();

private:
    static Config _config;
};

// Which server an accessor speaks of.
class VELKCLOUD_EXPORT VELKLinkEditionControl : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isReleaseEdition READ isReleaseEdition CONSTANT)
public:
    enum LinkServerType { ServerTypeTcp = 0, ServerTypeUdp = 1 };
    Q_ENUM(LinkServerType)

    explicit VELKLinkEditionControl(QObject *parent = nullptr) : QObject(parent) {}
    bool isReleaseEdition() const { return true; }
};
