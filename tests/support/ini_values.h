#pragma once
// For the fuzz targets of the INI files: whether every value QSettings read
// of a file is one the program writes: a text, bytes, a list of them, or no
// value (what an empty list is written as). Any other (a QRect, an item of
// no value in a list, whatever "@Variant(...)" held) is a form QSettings was
// never to be given (inifile/IniScreen.h).
#include <QSettings>
#include <QVariant>
#include <QVariantList>

namespace inivalues {

inline bool textOrBytes(const QVariant &value)
{
    const int type = value.userType();
    return type == QMetaType::QString || type == QMetaType::QByteArray || type == QMetaType::QStringList;
}

inline bool onlyTextsAndBytes(QSettings &settings)
{
    for (const QString &key : settings.allKeys()) {
        if (key.isEmpty() || !settings.contains(key)) {
            continue; // "=..." reads as a key QSettings lists but gives no value for
        }
        const QVariant value = settings.value(key);
        if (value.userType() == QMetaType::QVariantList) {
            for (const QVariant &item : value.toList()) {
                if (!textOrBytes(item)) {
                    return false;
                }
            }
        } else if (value.isValid() && !textOrBytes(value)) {
            return false;
        }
    }
    return true;
}

} // namespace inivalues
