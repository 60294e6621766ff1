/*
 * Defines the four log categories that the relay core writes under.
 */
#include "RelaysLogging.h"

Q_LOGGING_CATEGORY(lcRelaysLink, "Relays.Link")
Q_LOGGING_CATEGORY(lcRelaysUdp, "Relays.Udp")
Q_LOGGING_CATEGORY(lcRelaysRemover, "Relays.Remover")
Q_LOGGING_CATEGORY(lcRelaysManager, "Relays.Manager")
