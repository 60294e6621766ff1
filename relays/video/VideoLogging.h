#pragma once
// The logging category of the video TCP link and the stream converters.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRelaysVideo)
