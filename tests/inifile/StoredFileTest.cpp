// What stands in a stored file's place and is no file, once links are
// followed (a FIFO nobody writes into, a device, a folder), or cannot be
// opened at all (a loop of links): every reader of the INI files opens it
// without waiting, refuses it and says what it is (or the system's reason);
// no writer puts a file in its place; QSettings is never given its name.
// A FIFO a reader waited on would hold the test up until its time-out.
#include "StoredFile.h"
#include "IniFileCache.h"
#include "IniFileWriter.h"
#include "IniScreen.h"
#include "UnreadableCopies.h"

#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/stat.h>

namespace {

struct Standing
{
    const char *what;
    // Makes it at path; empty, or why it cannot be made here.
    std::function<QString(const QString &path)> make;
    // What the readers say it is.
    const char *said;
};

const Standing standing[] = {
    {"a FIFO",
     [](const QString &path) {
         return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? QString()
                                                                         : QStringLiteral("mkfifo failed");
     },
     "it is a FIFO (named pipe), not a file"},
    {"a link to a device",
     [](const QString &path) {
         return QFile::link(QStringLiteral("/dev/null"), path) ? QString()
                                                               : QStringLiteral("no link to /dev/null");
     },
     "it is a character device, not a file"},
    {"a folder",
     [](const QString &path) { return QDir().mkpath(path) ? QString() : QStringLiteral("no folder"); },
     "it is a folder, not a file"},
    // No kind at all: the system does not let it be opened. Said with the
    // system's reason.
    {"a loop of links",
     [](const QString &path) {
         return QFile::link(QFileInfo(path).fileName(), path) ? QString() : QStringLiteral("no link");
     },
     nullptr},
};

// What the readers say of it.
QString said(const Standing &s)
{
    return s.said ? QString::fromLatin1(s.said) : QString::fromLocal8Bit(std::strerror(ELOOP));
}

// It is still there, as it was made.
bool stillThere(const Standing &s, const QString &path)
{
    const QFileInfo info(path);
    if (QLatin1String(s.what) == QLatin1String("a link to a device")) {
        return info.isSymLink() && info.symLinkTarget() == QLatin1String("/dev/null");
    }
    if (QLatin1String(s.what) == QLatin1String("a loop of links")) {
        return info.isSymLink() && info.symLinkTarget() == info.absoluteFilePath();
    }
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return false;
    }
    return QLatin1String(s.what) == QLatin1String("a FIFO") ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode);
}

class StoredFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // A name of its own for each case.
    QString fresh() { return dir.filePath(QStringLiteral("settings%1.ini").arg(n++)); }
    QTemporaryDir dir;
    int n = 0;
};

TEST_F(StoredFileTest, WhatIsNoFileIsRefusedByEveryReaderAndNeverWrittenOver)
{
    for (const Standing &s : standing) {
        SCOPED_TRACE(s.what);
        const auto make = [&](const QString &path) {
            const QString cannot = s.make(path);
            EXPECT_TRUE(cannot.isEmpty()) << cannot.toStdString();
            return cannot.isEmpty();
        };

        // The file's text.
        QString path = fresh();
        ASSERT_TRUE(make(path));
        const StoredFile::Contents contents = StoredFile::read(path);
        EXPECT_TRUE(contents.exists);
        EXPECT_FALSE(contents.read);
        EXPECT_EQ(contents.error, said(s));
        if (s.said) {
            EXPECT_EQ(StoredFile::notAFile(path) + QStringLiteral(", not a file"),
                      QLatin1String(s.said).mid(6));
        }

        // The held reading, and a change made through it.
        {
            IniFileCache cache(path);
            bool fresh = false;
            const auto reading = cache.current(&fresh);
            EXPECT_TRUE(fresh);
            EXPECT_FALSE(reading->read);
            EXPECT_EQ(reading->error, said(s));
            EXPECT_TRUE(reading->settings->allKeys().isEmpty());
            EXPECT_TRUE(reading->settings->fileName().isEmpty()) << "QSettings is not given its name";
            EXPECT_FALSE(cache.current(&fresh)->read);
            EXPECT_FALSE(fresh) << "said once, while it stays";
            IniFileWriter writer(cache, UnreadableCopies::Naming::Numbered);
            writer.settings()->setValue(QStringLiteral("General/account"), QStringLiteral("a@example.com"));
            EXPECT_FALSE(writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            EXPECT_TRUE(writer.errorString().contains(said(s))) << writer.errorString().toStdString();
        }
        EXPECT_TRUE(stillThere(s, path));

        // A reading of its own, either way QSettings is given the file.
        for (const IniScreen::Parse parse : {IniScreen::Parse::FileWhenWhole, IniScreen::Parse::Copy}) {
            const IniScreen::Reading reading = IniScreen::read(path, parse);
            EXPECT_FALSE(reading.read);
            EXPECT_EQ(reading.error, said(s));
            EXPECT_TRUE(reading.settings->allKeys().isEmpty());
            EXPECT_TRUE(reading.settings->fileName().isEmpty()) << "QSettings is not given its name";
        }

        // A change of the file.
        {
            IniFileWriter writer(path);
            writer.settings()->setValue(QStringLiteral("U/count"), 1);
            EXPECT_FALSE(writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            EXPECT_TRUE(writer.errorString().contains(said(s))) << writer.errorString().toStdString();
        }
        EXPECT_TRUE(stillThere(s, path));

        // Where the copies of a damaged file are kept: one standing there is
        // not read (nor taken for one holding the text), the next name is.
        path = fresh();
        ASSERT_TRUE(make(path + QStringLiteral(".unreadable")));
        const UnreadableCopies::Kept kept =
            UnreadableCopies::keep(path, "[U]\nx=1\n[A", UnreadableCopies::Naming::Numbered);
        EXPECT_EQ(kept.path, path + QStringLiteral(".unreadable.1"));
        EXPECT_TRUE(kept.isNew);
        EXPECT_TRUE(stillThere(s, path + QStringLiteral(".unreadable")));
    }
}

} // namespace
