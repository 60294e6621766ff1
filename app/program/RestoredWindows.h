#pragma once

#include <QObject>

// Keeps a window that the window manager brought back from minimised (a
// taskbar's or a pager's click) from coming back minimised the next time it
// is shown.
//
// On X11 a window minimised by the program itself (QWindow::showMinimized)
// carries the ICCCM hint "start iconic" (WM_HINTS initial_state) from then
// on. When the window manager restores it, Qt takes the new state in but
// leaves the hint as it was; and when the program then shows the window
// normally after hiding it (a closed viewer opened again), Qt sees no change
// of state and maps it with the stale hint: the window manager keeps it
// minimised, while the program counts it as shown. This filter puts the
// hint back to "normal" whenever a window leaves the minimised state.
// An event filter of the application (it sees every window's state
// changes); nothing on other platforms. GUI thread.
class RestoredWindows : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override;
};
