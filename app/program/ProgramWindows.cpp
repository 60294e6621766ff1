/*
 * Tells whether a window can be seen by asking first Qt whether it shows, then the X server what
 * lies over it. The root window's children come back in stacking order; a window's place there is
 * compared with that of the program's other Qt Quick windows that overlap it. Where the order
 * can't be had, the answer falls back on Qt's alone.
 */
#include "ProgramWindows.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QVector>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

bool shows(const QWindow *window)
{
    // Qt keeps isVisible() true for a minimised window, so the visibility is looked at too.
    return window->isVisible() && window->visibility() != QWindow::Hidden &&
           window->visibility() != QWindow::Minimized;
}

// The child of the root window that holds `window`: the window itself, or
// the frame a window manager put it in (0 when the server does not know it).
xcb_window_t stackedAs(xcb_connection_t *connection, xcb_window_t window)
{
    // A window manager's frames nest a few levels deep at most.
    for (int depth = 0; depth < 8 && window != XCB_WINDOW_NONE; ++depth) {
        // Waits for the server's reply, which is malloc'ed memory the caller must free.
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (!tree) {
            return XCB_WINDOW_NONE;
        }
        const xcb_window_t parent = tree->parent;
        const xcb_window_t root = tree->root;
        std::free(tree);
        // Only a direct child of the root appears in stackingOrder(), so the climb ends here.
        if (parent == root) {
            return window;
        }
        window = parent;
    }
    return XCB_WINDOW_NONE;
}

// The root window's children, the bottom of the stack first.
QVector<xcb_window_t> stackingOrder(xcb_connection_t *connection, xcb_window_t root)
{
    QVector<xcb_window_t> order;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree) {
        return order;
    }
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    order.reserve(count);
    for (int i = 0; i < count; ++i) {
        order.append(children[i]);
    }
    std::free(tree);
    return order;
}

} // namespace

bool ProgramWindows::inSight(QWindow *window) const
{
    if (!window || !shows(window)) {
        return false;
    }
    // winId() would create a native window where there is none yet, hence the look at handle()
    // first, here and in the loop.
    if (!QX11Info::isPlatformX11() || !window->handle()) {
        return true;
    }
    xcb_connection_t *connection = QX11Info::connection();
    const QVector<xcb_window_t> order = stackingOrder(connection, QX11Info::appRootWindow());
    const int level = order.indexOf(stackedAs(connection, xcb_window_t(window->winId())));
    if (level < 0) {
        return true;
    }
    const QRect place = window->frameGeometry();
    for (QWindow *other : QGuiApplication::topLevelWindows()) {
        if (other == window || !qobject_cast<QQuickWindow *>(other) || !shows(other) || !other->handle() ||
            !other->frameGeometry().intersects(place)) {
            continue;
        }
        // The list runs from the bottom up: with level 4, an overlapping window at 6 covers this
        // one, one at 2 does not. A window not found gives -1 and so covers nothing.
        if (order.indexOf(stackedAs(connection, xcb_window_t(other->winId()))) > level) {
            return false;
        }
    }
    return true;
}

ProgramWindows *ProgramWindows::instance()
{
    static ProgramWindows windows;
    return &windows;
}
