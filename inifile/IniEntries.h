#pragma once
// Numbered entries of an INI file ("Remover0", "Remover1" ... or "account0"
// ...), found among the names the file holds. A count stored beside them
// says how many there should be, but bounds nothing: a loop up to a count
// read from the file runs as long as the file says (2147483647 times for
// "count=2147483647"), while the names present are as many as the file
// holds.
//
//     for (int i : IniEntries::numbers(settings.childGroups(), "Remover"))
//         if (i < count) ... load entry i ...
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace IniEntries {

// The number of a name "prefix{i}", i written in decimal without sign or
// leading zeros (as QString::number writes it) and at most INT_MAX; -1 for
// any other name.
int number(const QString &name, const QString &prefix);

// The numbers of the names "prefix{i}" among names, ascending, each once.
QList<int> numbers(const QStringList &names, const QString &prefix);

// The bound a stored count ("count=N" beside its entries) sets: entries
// numbered below it are counted. A count written after its entries is what
// a file cut short loses first: with none (an invalid value), or one that is
// no count (no whole number, or below 0), every entry present is counted,
// the bound is INT_MAX and *stored false.
int countBound(const QVariant &count, bool *stored);

// A whole number as the file holds it (a count, a type, a port): *ok false
// for a text that is no int. QVariant's own toInt() takes a text beyond the
// int range as its low 32 bits ("4294967297" as 1).
int storedInt(const QVariant &value, bool *ok);

} // namespace IniEntries
