#include "ViewingLogging.h"

// Information and above by default: the per-back-end detail of a hardware
// decoder that gives way to software is debug output, and the outcome is
// one warning per viewer.
Q_LOGGING_CATEGORY(lcViewing, "Viewing", QtInfoMsg)
