#include "ViewingLogging.h"

Q_LOGGING_CATEGORY(lcViewing, "Viewing")
