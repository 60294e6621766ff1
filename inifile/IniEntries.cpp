/*
 * Picks numbered entries out of a list of names and reads the counts stored beside them; numbers()
 * filters through number(), countBound() parses through storedInt().
 */
#include "IniEntries.h"

#include <algorithm>
#include <climits>

namespace IniEntries {

int number(const QString &name, const QString &prefix)
{
    if (!name.startsWith(prefix) || name.size() == prefix.size()) {
        return -1;
    }
    const QStringRef digits = name.midRef(prefix.size());
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return -1;
        }
    }
    // "account0" gives 0 but "account01" gives -1, so two different names never share a number.
    if (digits.size() > 1 && digits.at(0) == QLatin1Char('0')) {
        return -1;
    }
    bool ok = false;
    // Parsed wider than int, so that 2147483648 is seen as too large and refused.
    const qlonglong value = digits.toLongLong(&ok);
    return ok && value <= INT_MAX ? int(value) : -1;
}

QList<int> numbers(const QStringList &names, const QString &prefix)
{
    QList<int> out;
    for (const QString &name : names) {
        const int n = number(name, prefix);
        if (n >= 0) {
            out.append(n);
        }
    }
    // std::unique drops only neighbouring duplicates, hence the sort first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

int countBound(const QVariant &count, bool *stored)
{
    bool number = false;
    const int n = count.isValid() ? storedInt(count, &number) : -1;
    *stored = number && n >= 0;
    return *stored ? n : INT_MAX;
}

int storedInt(const QVariant &value, bool *ok)
{
    return value.toString().trimmed().toInt(ok);
}

} // namespace IniEntries
