/*
 * Defines the logging category under the name that logging filter rules match.
 */
#include "gb28181logging.h"

Q_LOGGING_CATEGORY(lcGB28181, "Protocols.GB28181")
