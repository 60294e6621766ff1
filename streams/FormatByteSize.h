#pragma once
#include <QString>
#include <QtGlobal>

// A byte count as the user reads it: "%1 GB", "%1 MB", "%1 KB" or "%1 Byte"
// (units of 1024) with one decimal, dropped when it is 0: 500 gives
// "500 Byte", 1536 "1.5 KB", 1048576 "1 MB".
QString formatByteSize(qint64 count);
