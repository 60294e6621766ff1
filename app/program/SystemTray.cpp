#include "SystemTray.h"

#include "AppSettings.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <utility>

SystemTray::SystemTray(std::function<bool()> available) : _available(std::move(available)) {}

void SystemTray::follow()
{
    if (_available) {
        return;
    }
    // The X11 platform tells when the tray's selection changes owner, once
    // someone asked for the tray (which the first look below does). Its
    // native interface is a QObject of its own (QPlatformNativeInterface has
    // no other base), whose class only the platform's private headers show.
    auto *platform = reinterpret_cast<QObject *>(QGuiApplication::platformNativeInterface());
    if (platform && platform->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0) {
        connect(platform, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SIGNAL(availableChanged()));
        QSystemTrayIcon::isSystemTrayAvailable();
    }
}

bool SystemTray::available() const
{
    return _available ? _available() : QSystemTrayIcon::isSystemTrayAvailable();
}

bool SystemTray::closesToTray() const
{
    return AppSettings::exitToTray() && available();
}
