#pragma once

#include <QString>

// The primary screen as the display system reports it, read before any Qt
// application object exists (the scale factor must be in the environment
// before Qt reads it).
namespace PrimaryScreen {

// Width in pixels of the primary monitor of the X display named by DISPLAY
// (through RandR; the whole default screen where the server lists no
// monitors); 0 when DISPLAY is not set or the display cannot be opened
// (Wayland-only sessions, offscreen runs), which leaves the scale factor
// alone.
int width();

// The QT_SCALE_FACTOR text for a screen of that width: width / 1920 with six
// significant digits ("1.33333" for 2560, "1.5" for 2880, "2" for 3840), or
// an empty text when the ratio is not above 1.
QString scaleFactorText(int width);

} // namespace PrimaryScreen
