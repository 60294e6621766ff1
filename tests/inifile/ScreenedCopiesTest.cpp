// The copies of an INI file QSettings reads and writes in its place, and
// QSettings' lock files beside them: what a run that did not end left
// behind is taken away, what a running program holds (the copy, or the lock
// file of a write) or has written since this program began stays, and
// nothing else of the folder is touched. A
// reading's copy stands only while QSettings reads its bytes; a writer's
// only while it writes. The holds between processes are the same as
// between two opens in one (flock); the program's own test kills a start.
#include "ScreenedCopies.h"
#include "IniFileCache.h"
#include "IniFileWriter.h"
#include "IniScreen.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class ScreenedCopiesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(temporary.isValid());
        // The temporary folder is where copies go when the file's folder
        // takes none: one of the test's own.
        savedTemporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    }
    void TearDown() override
    {
        if (savedTemporary.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", savedTemporary);
        }
    }
    QString path() const { return dir.filePath(QStringLiteral("settings.ini")); }
    static bool put(const QString &path, const QByteArray &text = "[General]\ntoken=secret\n")
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
    }
    // The names in the file's folder and the temporary folder.
    QStringList names() const
    {
        QStringList all;
        for (const QString &place : {dir.path(), temporary.path()}) {
            const QDir folder(place);
            for (const QString &name :
                 folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
                all << (folder.path() == dir.path() ? name : QStringLiteral("tmp/") + name);
            }
        }
        all.sort();
        return all;
    }
    QStringList copiesNow() const { return names().filter(QStringLiteral(".screened-")); }
    // A start a minute from now: what stands now was written before it.
    static QDateTime later() { return QDateTime::currentDateTimeUtc().addSecs(60); }

    QTemporaryDir dir;
    QTemporaryDir temporary;
    QByteArray savedTemporary;
};

// Each row: what the folders hold, what of it a running program holds, and
// what stays after the sweep of a start.
TEST_F(ScreenedCopiesTest, AStartTakesAwayWhatNoRunningProgramHolds)
{
    const QString copy = path() + QStringLiteral(".screened-AbC123");
    const QString lock = copy + QStringLiteral(".lock");
    struct Row
    {
        const char *what;
        // Sets the folders up; empty, or why the row cannot run here.
        std::function<QString()> setUp;
        QStringList left; // names() after the sweep
        int copiesRemoved;
        int lockFilesRemoved;
        // The sweep of this program's start, which the row's files were
        // written after; else of a start a minute later.
        bool ofThisStart = false;
    };
    // What the rows hold for as long as they run.
    std::vector<std::unique_ptr<ScreenedCopies::Hold>> holds;
    std::vector<std::unique_ptr<QLockFile>> locks;
    const auto holdFile = [&](const QString &name) {
        holds.push_back(std::make_unique<ScreenedCopies::Hold>(name));
        return holds.back()->held() ? QString() : QStringLiteral("no hold of ") + name;
    };
    const auto lockFile = [&](const QString &name) {
        locks.push_back(std::make_unique<QLockFile>(name));
        return locks.back()->tryLock(0) ? QString() : QStringLiteral("no lock ") + name;
    };
    const Row rows[] = {
        {"a copy nobody holds",
         [&] { return put(copy) ? QString() : QStringLiteral("no copy"); },
         {QStringLiteral("settings.ini")},
         1,
         0},
        {"a copy killed while QSettings wrote it: its lock file, QLockFile's, and the file its save wrote",
         [&] {
             return put(copy) && put(lock, "4242\nKestrowTransmission\nhost\n") &&
                            put(lock + QStringLiteral(".rmlock")) && put(copy + QStringLiteral(".Zz9Yy8"))
                        ? QString()
                        : QStringLiteral("no copy");
         },
         {QStringLiteral("settings.ini")},
         1,
         3},
        {"a copy in the temporary folder",
         [&] {
             return put(temporary.filePath(QStringLiteral("settings.ini.screened-q1W2e3")))
                        ? QString()
                        : QStringLiteral("no copy");
         },
         {QStringLiteral("settings.ini")},
         1,
         0},
        {"a copy a running program reads",
         [&] { return put(copy) ? holdFile(copy) : QStringLiteral("no copy"); },
         {QStringLiteral("settings.ini"), QStringLiteral("settings.ini.screened-AbC123")},
         0,
         0},
        {"a copy a running program's QSettings writes (the lock file held)",
         [&] { return put(copy) ? lockFile(lock) : QStringLiteral("no copy"); },
         {QStringLiteral("settings.ini"), QStringLiteral("settings.ini.screened-AbC123"),
          QStringLiteral("settings.ini.screened-AbC123.lock")},
         0,
         0},
        {"a copy nobody holds, written since this program began (a running program's, which QSettings has "
         "just put in place of the one it holds)",
         [&] {
             return put(copy) && put(lock + QStringLiteral(".rmlock")) ? QString()
                                                                       : QStringLiteral("no copy");
         },
         {QStringLiteral("settings.ini"), QStringLiteral("settings.ini.screened-AbC123"),
          QStringLiteral("settings.ini.screened-AbC123.lock.rmlock")},
         0,
         0,
         true},
        {"a lock file whose copy has gone",
         [&] { return put(lock) ? QString() : QStringLiteral("no lock"); },
         {QStringLiteral("settings.ini")},
         0,
         1},
        {"a lock file held, whose copy has gone",
         [&] { return lockFile(lock); },
         {QStringLiteral("settings.ini"), QStringLiteral("settings.ini.screened-AbC123.lock")},
         0,
         0},
        {"names of other files",
         [&] {
             for (const char *name :
                  {"settings.ini.unreadable", "settings.ini.screened-AbC12", "settings.ini.screened-AbC1234",
                   "settings.ini.screened-AbC12.", "other.ini.screened-AbC123", "settings.ini.AbC123"}) {
                 if (!put(dir.filePath(QLatin1String(name)))) {
                     return QStringLiteral("no file ") + QLatin1String(name);
                 }
             }
             return QString();
         },
         {QStringLiteral("other.ini.screened-AbC123"), QStringLiteral("settings.ini"),
          QStringLiteral("settings.ini.AbC123"), QStringLiteral("settings.ini.screened-AbC12"),
          QStringLiteral("settings.ini.screened-AbC12."), QStringLiteral("settings.ini.screened-AbC1234"),
          QStringLiteral("settings.ini.unreadable")},
         0,
         0},
        {"a FIFO by a copy's name (the sweep does not wait on it)",
         [&] {
             return ::mkfifo(QFile::encodeName(copy).constData(), 0600) == 0
                        ? QString()
                        : QStringLiteral("mkfifo failed");
         },
         {QStringLiteral("settings.ini"), QStringLiteral("settings.ini.screened-AbC123")},
         0,
         0},
        {"a link by a copy's name, to a file of the user's",
         [&] {
             return put(dir.filePath(QStringLiteral("target"))) &&
                            QFile::link(dir.filePath(QStringLiteral("target")), copy)
                        ? QString()
                        : QStringLiteral("no link");
         },
         {QStringLiteral("settings.ini"), QStringLiteral("settings.ini.screened-AbC123"),
          QStringLiteral("target")},
         0,
         0},
        {"a copy of another user's",
         [&]() -> QString {
             if (::geteuid() != 0) {
                 return QStringLiteral("only root makes a file of another user's");
             }
             return put(copy) && ::chown(QFile::encodeName(copy).constData(), 65534, 65534) == 0
                        ? QString()
                        : QStringLiteral("no copy of nobody's");
         },
         {QStringLiteral("settings.ini"), QStringLiteral("settings.ini.screened-AbC123")},
         0,
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        holds.clear();
        locks.clear();
        for (const QString &folder : {dir.path(), temporary.path()}) {
            for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                                     QDir::System | QDir::NoDotAndDotDot)) {
                entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                    : QFile::remove(entry.filePath());
            }
        }
        ASSERT_TRUE(put(path()));
        const QString cannot = row.setUp();
        if (!cannot.isEmpty()) {
            std::printf("[  SKIPPED ] row \"%s\": %s\n", row.what, qPrintable(cannot));
            continue;
        }
        const ScreenedCopies::Removed removed = row.ofThisStart
                                                    ? ScreenedCopies::removeAbandoned(path())
                                                    : ScreenedCopies::removeAbandoned(path(), later());
        EXPECT_EQ(names(), row.left);
        EXPECT_EQ(removed.copies.size(), row.copiesRemoved) << removed.copies.join(' ').toStdString();
        EXPECT_EQ(removed.lockFiles.size(), row.lockFilesRemoved)
            << removed.lockFiles.join(' ').toStdString();
    }
}

// The copies the readers and the writer make are held while they stand; a
// reading's copy stands only while QSettings takes its bytes in, and a
// writer's only while it writes: neither stands after them.
TEST_F(ScreenedCopiesTest, WhatTheReadersAndTheWriterMakeIsHeldAndGoesWithThem)
{
    // A key written twice: QSettings is given a copy without the first line.
    const QByteArray text = "[U]\naccount=a@example.com\naccount=b@example.com\ntoken=secret\n";
    ASSERT_TRUE(put(path(), text));

    // A copy for a reading that keeps it, as long as the settings.
    {
        QString error;
        std::unique_ptr<QTemporaryFile> copy = IniScreen::copyFor(path(), "[U]\nx=1\n", &error);
        ASSERT_TRUE(copy) << error.toStdString();
        EXPECT_EQ(copiesNow().size(), 1);
        EXPECT_FALSE(ScreenedCopies::removeAbandoned(path(), later()).any());
        EXPECT_EQ(copiesNow().size(), 1) << "held while it stands";
    }
    EXPECT_TRUE(copiesNow().isEmpty());
    for (const IniScreen::Parse parse : {IniScreen::Parse::FileWhenWhole, IniScreen::Parse::Copy}) {
        const IniScreen::Reading reading = IniScreen::read(path(), parse);
        EXPECT_EQ(reading.settings->value(QStringLiteral("U/account")).toString(),
                  QStringLiteral("b@example.com"));
        EXPECT_EQ(copiesNow().size(), parse == IniScreen::Parse::Copy ? 0 : 1)
            << "for reading only, the copy goes once QSettings has read it";
        EXPECT_FALSE(ScreenedCopies::removeAbandoned(path(), later()).any());
    }
    EXPECT_TRUE(copiesNow().isEmpty());

    // A whole file, read through a copy for reading only.
    ASSERT_TRUE(put(path(), "[U]\naccount=c@example.com\n"));
    {
        const IniScreen::Reading reading = IniScreen::read(path(), IniScreen::Parse::Copy);
        EXPECT_NE(reading.settings->fileName(), path());
        EXPECT_EQ(reading.settings->value(QStringLiteral("U/account")).toString(),
                  QStringLiteral("c@example.com"));
        EXPECT_TRUE(copiesNow().isEmpty());
    }

    // The held reading, and changes written through it: the copy put back
    // for QSettings stands while the writer writes, held, and goes with the
    // write.
    ASSERT_TRUE(put(path(), text));
    IniFileCache cache(path());
    EXPECT_EQ(cache.current()->settings->value(QStringLiteral("U/account")).toString(),
              QStringLiteral("b@example.com"));
    EXPECT_TRUE(copiesNow().isEmpty()) << "the reading's copy goes once QSettings has read it";
    for (const char *account : {"d@example.com", "e@example.com"}) {
        SCOPED_TRACE(account);
        {
            IniFileWriter writer(cache, UnreadableCopies::Naming::Numbered);
            writer.settings()->setValue(QStringLiteral("U/account"), QLatin1String(account));
            EXPECT_EQ(copiesNow().size(), 1);
            EXPECT_FALSE(ScreenedCopies::removeAbandoned(path(), later()).any());
            EXPECT_EQ(copiesNow().size(), 1) << "held while it is written";
            ASSERT_TRUE(writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                << writer.errorString().toStdString();
            EXPECT_TRUE(copiesNow().isEmpty()) << "it goes with the write";
        }
        EXPECT_EQ(cache.current()->settings->value(QStringLiteral("U/account")).toString(),
                  QLatin1String(account));
        EXPECT_EQ(cache.readings(), 1) << "QSettings parsed the file once";
    }
    // The writer of the file itself, with its scratch copy.
    {
        IniFileWriter writer(path());
        writer.settings()->setValue(QStringLiteral("U/account"), QStringLiteral("f@example.com"));
        EXPECT_EQ(copiesNow().size(), 1);
        EXPECT_FALSE(ScreenedCopies::removeAbandoned(path(), later()).any());
        ASSERT_TRUE(writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            << writer.errorString().toStdString();
        EXPECT_TRUE(copiesNow().isEmpty());
    }
    EXPECT_EQ(names(),
              QStringList({QStringLiteral("settings.ini"), QStringLiteral("settings.ini.unreadable")}))
        << "the file it could not read whole kept beside it, nothing else";
}

} // namespace
