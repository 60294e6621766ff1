#pragma once
// The logging categories of the relay core (not exported).
#include <QLoggingCategory>

// Link configurations, links and the link-type table.
Q_DECLARE_LOGGING_CATEGORY(lcRelaysLink)
// The UDP client and links.
Q_DECLARE_LOGGING_CATEGORY(lcRelaysUdp)
// Relays and their lifecycle.
Q_DECLARE_LOGGING_CATEGORY(lcRelaysRemover)
// The relay manager and the relay store.
Q_DECLARE_LOGGING_CATEGORY(lcRelaysManager)
