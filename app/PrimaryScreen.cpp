#include "PrimaryScreen.h"

#include <QtGlobal>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace PrimaryScreen {

namespace {

// The width of the primary monitor (RandR 1.5: every output with a CRTC is a
// monitor, and so is each one the user set up), else of the first monitor
// when none is primary; 0 when the server has no monitor list. The root
// window spans all monitors side by side, so its width is the primary
// monitor's only on a desktop of one.
int primaryMonitorWidth(Display *display)
{
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 5)) {
        return 0;
    }
    int count = 0;
    XRRMonitorInfo *monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (!monitors) {
        return 0;
    }
    int width = count > 0 ? monitors[0].width : 0;
    for (int i = 0; i < count; ++i) {
        if (monitors[i].primary) {
            width = monitors[i].width;
            break;
        }
    }
    XRRFreeMonitors(monitors);
    return width;
}

} // namespace

int width()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return 0;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return 0;
    }
    int pixels = primaryMonitorWidth(display);
    if (pixels <= 0) {
        pixels = DisplayWidth(display, DefaultScreen(display));
    }
    XCloseDisplay(display);
    return pixels;
}

QString scaleFactorText(int width)
{
    const double ratio = double(width) / 1920.0;
    if (!(ratio > 1.0)) {
        return {};
    }
    return QString::number(ratio, 'g', 6);
}

} // namespace PrimaryScreen
