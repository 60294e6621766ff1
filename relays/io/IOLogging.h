#pragma once
// The logging category of the I/O threads (not exported).
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRelaysIO)
