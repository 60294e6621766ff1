#pragma once

#include <QObject>

class QWindow;

// Which of the program's windows the user can see, for where an answer is
// told: QML singleton "ProgramWindows" of the module "PXApplication".
//
// A window is in sight while it shows (visible, not minimised) and no other
// shown window of the program lies over it, as the inbox lies over the
// settings window when both open at the same place and size. The program's
// windows are its Qt Quick windows (not the tray icon's nor the menus').
// Which window lies over which is the X server's stacking order (a window
// manager's frames stand for the windows they hold); on a window system
// that does not tell it, a shown window counts as in sight. GUI thread.
class ProgramWindows : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    Q_INVOKABLE bool inSight(QWindow *window) const;

    // One object for every engine; the program keeps it.
    static ProgramWindows *instance();
};
