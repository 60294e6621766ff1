/*
 * Scales a count to the largest unit it exceeds or reaches; negative counts stay in bytes.
 */
#include "FormatByteSize.h"

QString formatByteSize(qint64 count)
{
    QString unit = QStringLiteral("%1 Byte");
    double divisor = 1;
    if (count > 0x3FFFFFFF) {
        unit = QStringLiteral("%1 GB");
        divisor = 1 << 30;
    } else if (count > 0xFFFFF) {
        unit = QStringLiteral("%1 MB");
        divisor = 1 << 20;
    } else if (count > 1023) {
        unit = QStringLiteral("%1 KB");
        divisor = 1024;
    }
    QString number = QString::number(double(count) / divisor, 'f', 1);
    // With one decimal, a final 0 is that decimal: "10.0" becomes "10".
    if (number.endsWith(QLatin1Char('0'))) {
        number.truncate(number.lastIndexOf(QLatin1Char('.')));
    }
    return unit.arg(number);
}
