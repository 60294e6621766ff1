#pragma once
// The logging category of the RTMP push link. No line of it carries a push
// URL as typed: RTMPClient::maskedUrl() hides the stream key.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRelaysRtmp)
