#include "PrimaryScreen.h"

#include <QtGlobal>

#include <X11/Xlib.h>

namespace PrimaryScreen {

int width()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return 0;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return 0;
    }
    const int pixels = DisplayWidth(display, DefaultScreen(display));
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
