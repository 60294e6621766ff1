#pragma once
// The text of an INI file that QSettings cannot read whole, kept beside the
// file before anything rewrites it from what QSettings could read: written in
// one piece (a copy that cannot be written whole leaves nothing behind), for
// the owner only (the file may hold a token or passwords). The callers say in
// their own log what the copy is and why it was made; nothing is logged here.
//
//     const UnreadableCopies::Kept kept =
//         UnreadableCopies::keep(path, text, UnreadableCopies::Naming::Stamped);
//     if (kept.path.isEmpty())
//         report(kept.error);
#include <QByteArray>
#include <QString>

namespace UnreadableCopies {

enum class Naming
{
    // "<file>.unreadable-<yyyyMMdd-hhmmss>", local time: for a file about to
    // be rewritten whole, so each copy is a text that is gone from the file.
    // A copy made in the same second replaces the one before it.
    Stamped,
    // "<file>.unreadable", then "<file>.unreadable.1", ".2" ...: for a file
    // opened many times before its next write. A text that one of these
    // already holds is not kept again; the search stops at the first name
    // that is free, which is the one a new copy takes.
    Numbered,
};

struct Kept
{
    // The copy that holds the text; empty when none could be written.
    QString path;
    // False when an earlier copy already held the text (Numbered only).
    bool isNew = false;
    // Why no copy could be written.
    QString error;
};

// Keeps text, the file's content as it was read, beside path.
Kept keep(const QString &path, const QByteArray &text, Naming naming);

} // namespace UnreadableCopies
