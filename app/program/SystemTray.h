#pragma once

#include <QObject>

#include <functional>

// Whether the desktop shows tray icons, and whether closing the main window
// therefore hides it there: the user chose so (the exit-to-tray setting)
// and there is a tray. Without a tray a hidden window could not be brought
// back, so closing quits there. A tray may start or end while the program
// runs (on X11 the tray is a selection whose owner comes and goes, with a
// panel); both answers follow it. The icon itself and its menu are the
// main window's (KWSystemTrayIcon). GUI thread.
class SystemTray : public QObject
{
    Q_OBJECT
public:
    // `available` answers for the desktop (tests); unset: the desktop is
    // asked (QSystemTrayIcon::isSystemTrayAvailable) and followed.
    explicit SystemTray(std::function<bool()> available = {});

    // Starts following the desktop's tray; once, at start-up. Nothing when
    // the answer is given (see the constructor).
    void follow();

    bool available() const;
    bool closesToTray() const;

signals:
    // The desktop's tray started or ended (X11: the tray selection's owner).
    void availableChanged();

private:
    std::function<bool()> _available;
};
