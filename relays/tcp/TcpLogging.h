#pragma once
// The logging category of the TCP server, its connections and the TCP links.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRelaysTcp)
