/*
 * Watches window state changes and, when a window leaves the minimised state on X11, rewrites its
 * WM_HINTS property so that the next mapping asks for the normal state. The property is read,
 * changed in one field and written back whole.
 */
#include "RestoredWindows.h"

#include <QEvent>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <QX11Info>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// WM_HINTS (ICCCM 4.1.2.4), nine 32-bit fields:
//
//   0 flags   1 input   2 initial_state   3 icon_pixmap   4 icon_window
//   5 icon_x  6 icon_y  7 icon_mask       8 window_group
constexpr int HintFields = 9;
constexpr int FlagsField = 0;
constexpr int InitialStateField = 2;
constexpr quint32 StateHint = 1u << 1;
constexpr quint32 NormalState = 1;

// The window's hints with initial_state "normal"; the other fields as they
// were (Qt writes them too: input, the window group).
void showNormallyWhenMapped(xcb_connection_t *connection, xcb_window_t window)
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, HintFields);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    quint32 hints[HintFields] = {};
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_WM_HINTS) {
        // The value's length is in bytes: 36 make nine fields. A shorter property fills only the
        // first fields and the rest stay zero.
        const int fields = std::min(HintFields, xcb_get_property_value_length(reply) / 4);
        std::memcpy(hints, xcb_get_property_value(reply), size_t(fields) * 4);
    }
    std::free(reply);
    // The state counts only with its flag set; both must be right to leave the property alone.
    if ((hints[FlagsField] & StateHint) && hints[InitialStateField] == NormalState) {
        return;
    }
    hints[FlagsField] |= StateHint;
    hints[InitialStateField] = NormalState;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        HintFields, hints);
    // Sends the change now, so that it does not sit in xcb's buffer while the window is mapped
    // again.
    xcb_flush(connection);
}

} // namespace

bool RestoredWindows::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::WindowStateChange) {
        return false;
    }
    auto *window = qobject_cast<QWindow *>(watched);
    if (!window || !window->handle() || !QX11Info::isPlatformX11()) {
        return false;
    }
    const auto *change = static_cast<QWindowStateChangeEvent *>(event);
    // The event carries the old state, the window already has the new one; minimised to maximised
    // counts as restored too.
    if ((change->oldState() & Qt::WindowMinimized) && !(window->windowStates() & Qt::WindowMinimized)) {
        if (xcb_connection_t *connection = QX11Info::connection()) {
            showNormallyWhenMapped(connection, xcb_window_t(window->winId()));
        }
    }
    // The event goes on to the window in every case.
    return false;
}
