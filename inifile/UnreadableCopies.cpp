#include "UnreadableCopies.h"

#include "StoredFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

namespace UnreadableCopies {

namespace {

// Only a copy of the text's size can hold it: the others are not read.
bool holds(const QFileInfo &copy, const QByteArray &text)
{
    if (copy.size() != text.size()) {
        return false;
    }
    const StoredFile::Contents stored = StoredFile::read(copy.filePath());
    return stored.read && stored.text == text;
}

} // namespace

Kept keep(const QString &path, const QByteArray &text, Naming naming)
{
    const QString base = path + QStringLiteral(".unreadable");
    QString name = base;
    if (naming == Naming::Stamped) {
        name += QLatin1Char('-') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    } else {
        // Newest first: while the file stays as it was, the copy made last
        // holds it, and the older ones need not be read at every opening.
        QList<QFileInfo> earlier;
        for (int n = 1;; ++n) {
            // Whatever stands at the name takes it, also what cannot be
            // followed to a file (a loop of links, a link to nothing): a
            // copy is never written over it, nor through it.
            const QFileInfo copy(name);
            if (!copy.exists() && !copy.isSymLink()) {
                break;
            }
            earlier.prepend(copy);
            name = base + QLatin1Char('.') + QString::number(n);
        }
        for (const QFileInfo &copy : earlier) {
            if (holds(copy, text)) {
                return {copy.filePath(), false, QString()};
            }
        }
    }
    // Flushed before the commit, which takes a buffer it could not write out
    // for done.
    QSaveFile out(name);
    if (!out.open(QIODevice::WriteOnly) ||
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(text) != text.size() || !out.flush() || !out.commit()) {
        return {QString(), false, out.errorString()};
    }
    return {name, true, QString()};
}

} // namespace UnreadableCopies
