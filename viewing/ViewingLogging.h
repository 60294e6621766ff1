#pragma once
// The viewing layer's log category ("Viewing"): render environment, decoders,
// outputs and viewer slots. The window-count manager keeps its own.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcViewing)
