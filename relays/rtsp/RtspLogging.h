#pragma once
// The logging category of the RTSP server link.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRelaysRtsp)
