#pragma once
// The logging category of the GB28181 stack ("Protocols.GB28181").
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcGB28181)
