// The copy kept of an INI file that cannot be read whole: its name by the
// copies already there, a text kept once under numbered names, and nothing
// left behind when no copy can be written.
#include "UnreadableCopies.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using UnreadableCopies::Naming;

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each row: the copies beside "store.ini" before (name to text; a null text
// is a folder of that name), the text to keep, and the copy that must hold
// it after (a pattern for stamped names).
TEST(UnreadableCopies, TheCopyIsNamedByThoseAlreadyThere)
{
    const QByteArray text = "[U]\nx=1\ntoken=@ByteArray(ab";
    const QByteArray other = "[U]\nx=2\n[V";
    const QByteArray sameSize = QByteArray(text).replace("ab", "cd");
    const struct
    {
        const char *what;
        QList<QPair<QString, QByteArray>> before;
        Naming naming;
        const char *copy;
        bool isNew;
    } rows[] = {
        {"numbered, the first", {}, Naming::Numbered, "store.ini.unreadable", true},
        {"numbered, beside another text",
         {{"store.ini.unreadable", other}},
         Naming::Numbered,
         "store.ini.unreadable.1",
         true},
        {"numbered, beside one of the same size",
         {{"store.ini.unreadable", sameSize}, {"store.ini.unreadable.1", other}},
         Naming::Numbered,
         "store.ini.unreadable.2",
         true},
        {"numbered, kept last",
         {{"store.ini.unreadable", other}, {"store.ini.unreadable.1", text}},
         Naming::Numbered,
         "store.ini.unreadable.1",
         false},
        {"numbered, kept before",
         {{"store.ini.unreadable", text},
          {"store.ini.unreadable.1", other},
          {"store.ini.unreadable.2", sameSize}},
         Naming::Numbered,
         "store.ini.unreadable",
         false},
        {"numbered, a folder in the way",
         {{"store.ini.unreadable", QByteArray()}},
         Naming::Numbered,
         "store.ini.unreadable.1",
         true},
        // The first free name ends the search: a copy beyond it is not read.
        {"numbered, the first name free",
         {{"store.ini.unreadable.1", text}},
         Naming::Numbered,
         "store.ini.unreadable",
         true},
        {"stamped, the first", {}, Naming::Stamped, "store\\.ini\\.unreadable-\\d{8}-\\d{6}", true},
        {"stamped, whatever numbered copies hold",
         {{"store.ini.unreadable", text}},
         Naming::Stamped,
         "store\\.ini\\.unreadable-\\d{8}-\\d{6}",
         true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const auto &earlier : row.before) {
            if (earlier.second.isNull()) {
                ASSERT_TRUE(QDir(dir.path()).mkdir(earlier.first));
                continue;
            }
            QFile file(dir.filePath(earlier.first));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(earlier.second);
        }
        const UnreadableCopies::Kept kept =
            UnreadableCopies::keep(dir.filePath("store.ini"), text, row.naming);
        EXPECT_TRUE(kept.error.isEmpty()) << kept.error.toStdString();
        const QString name = QFileInfo(kept.path).fileName();
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^%1$").arg(QLatin1String(row.copy))).match(name).hasMatch())
            << name.toStdString();
        EXPECT_EQ(kept.isNew, row.isNew);
        EXPECT_EQ(contentOf(kept.path), text);
        // The earlier copies stay as they were, and only a new copy is added.
        for (const auto &earlier : row.before) {
            if (!earlier.second.isNull()) {
                EXPECT_EQ(contentOf(dir.filePath(earlier.first)), earlier.second)
                    << earlier.first.toStdString();
            }
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size(),
                  row.before.size() + (row.isNew ? 1 : 0));
        if (row.isNew) {
            EXPECT_EQ(QFile::permissions(kept.path) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                       QFileDevice::ReadOther | QFileDevice::WriteOther),
                      QFileDevice::Permissions());
        }
    }
}

// A copy that cannot be written (its folder is gone) says why, and leaves
// nothing behind.
TEST(UnreadableCopies, ACopyThatCannotBeWrittenSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("gone/store.ini"));
    for (const Naming naming : {Naming::Numbered, Naming::Stamped}) {
        SCOPED_TRACE(int(naming));
        const UnreadableCopies::Kept kept = UnreadableCopies::keep(path, "[U\n", naming);
        EXPECT_TRUE(kept.path.isEmpty()) << kept.path.toStdString();
        EXPECT_FALSE(kept.isNew);
        EXPECT_FALSE(kept.error.isEmpty());
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
}

} // namespace
