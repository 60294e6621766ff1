// An INI file read once per change of its text and held in between: every
// change is seen at the next look, also one the file's status cannot show
// (the same size, within the same tick of the file system's clock, in place
// or by a file put in its place); a change written through the checked
// writer goes into what is held, with what QSettings cannot read back kept
// as the file held it, and is parsed no second time; a change that could
// not be written is not held; a reading QSettings could be given nothing
// of is written over by no change.
#include "IniFileCache.h"
#include "IniFileWriter.h"
#include "file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

class IniFileCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.filePath(QStringLiteral("settings.ini")); }
    void put(const QByteArray &text)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    }
    QByteArray fileText() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QString value(IniFileCache &cache, const char *key)
    {
        return cache.current()->settings->value(QLatin1String(key)).toString();
    }
    QTemporaryDir dir;
};

// Each change right after the text was read, which the file's status may
// not show: the next look reads it, and only then.
TEST_F(IniFileCacheTest, EveryChangeIsSeenAtTheNextLookAndReadOnce)
{
    const struct
    {
        const char *what;
        std::function<void(const QString &path, const QByteArray &text)> change;
        const char *account; // null: the file is gone
    } rows[] = {
        {"in place, of the same size",
         [](const QString &path, const QByteArray &text) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.write(QByteArray(text).replace("alice", "bobby"));
         },
         "bobby"},
        {"a file of the same size put in its place",
         [](const QString &path, const QByteArray &text) {
             QSaveFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(text).replace("alice", "carol"));
             ASSERT_TRUE(file.commit());
         },
         "carol"},
        {"of another size",
         [](const QString &path, const QByteArray &text) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(QByteArray(text).replace("alice", "dave"));
         },
         "dave"},
        {"removed", [](const QString &path, const QByteArray &) { ASSERT_TRUE(QFile::remove(path)); },
         nullptr},
    };
    const QByteArray text = "[U]\naccount=alice\nx=1\n";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        put(text);
        IniFileCache cache(path());
        bool fresh = false;
        EXPECT_EQ(cache.current(&fresh)->settings->value(QStringLiteral("U/account")).toString(), "alice");
        EXPECT_TRUE(fresh);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(value(cache, "U/account"), QStringLiteral("alice"));
        }
        EXPECT_EQ(cache.readings(), 1);
        row.change(path(), text);
        const auto reading = cache.current(&fresh);
        EXPECT_TRUE(fresh);
        EXPECT_EQ(reading->read, row.account != nullptr);
        EXPECT_EQ(reading->settings->value(QStringLiteral("U/account")).toString(),
                  QLatin1String(row.account));
        EXPECT_EQ(value(cache, "U/account"), QLatin1String(row.account));
        EXPECT_EQ(cache.readings(), 2);
        // A reading handed out stays whole when the next one replaces it.
        put(text);
        EXPECT_EQ(value(cache, "U/account"), QStringLiteral("alice"));
        EXPECT_EQ(reading->settings->value(QStringLiteral("U/account")).toString(),
                  QLatin1String(row.account));
        // No copy QSettings read is left.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("settings.ini")});
    }
}

// A change written through the writer over the cache: the file as any
// writer writes it (what QSettings cannot read back kept as it stood), held
// at once (no reading, no parse), and read as written; so again at the next
// change. A reading held elsewhere at the time stays as it was.
TEST_F(IniFileCacheTest, AChangeWrittenThroughTheCacheIsHeldWithoutParsingAgain)
{
    const QByteArray text = "[%General]\nauToken=\"@ByteArray(\\0\\xff,=;)\"\nopen=@ByteArray(cut\n"
                            "none=@Invalid()\naccount=alice\n[Team]\nrefresh_rate=7000\n";
    put(text);
    IniFileCache cache(path());
    const auto before = cache.current();
    const QVariant token = before->settings->value(QStringLiteral("General/auToken"));
    ASSERT_EQ(token.toByteArray(), QByteArray("\0\xff,=;", 5));
    const auto change = [this](IniFileWriter &writer, int n) {
        writer.settings()->setValue(QStringLiteral("Team/refresh_rate"), 7000 + n);
        writer.settings()->setValue(QStringLiteral("General/account"), QStringLiteral("bob%1").arg(n));
        return writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    };
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        // The same change through a writer of its own, for the text it
        // writes.
        const QByteArray was = fileText();
        QByteArray expected;
        {
            QTemporaryDir other;
            const QString otherPath = other.filePath(QStringLiteral("settings.ini"));
            QFile file(otherPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(was);
            file.close();
            IniFileWriter writer(otherPath);
            ASSERT_TRUE(change(writer, n));
            QFile written(otherPath);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            expected = written.readAll();
        }
        {
            IniFileWriter writer(cache, UnreadableCopies::Naming::Numbered);
            ASSERT_TRUE(change(writer, n)) << writer.errorString().toStdString();
        }
        EXPECT_EQ(fileText(), expected);
        EXPECT_TRUE(expected.contains("auToken=\"@ByteArray(\\0\\xff,=;)\"\n")) << expected.constData();
        EXPECT_TRUE(expected.contains("open=@ByteArray(cut\n")) << expected.constData();
        bool fresh = true;
        const auto after = cache.current(&fresh);
        EXPECT_FALSE(fresh);
        EXPECT_EQ(cache.readings(), 1);
        EXPECT_EQ(after->settings->value(QStringLiteral("Team/refresh_rate")).toInt(), 7000 + n);
        EXPECT_EQ(after->settings->value(QStringLiteral("General/account")).toString(),
                  QStringLiteral("bob%1").arg(n));
        EXPECT_EQ(after->settings->value(QStringLiteral("General/auToken")), token);
        EXPECT_EQ(after->settings->value(QStringLiteral("General/open")).toString(),
                  QStringLiteral("@ByteArray(cut"));
        EXPECT_TRUE(after->settings->contains(QStringLiteral("General/none")));
        // As a reading of the file anew has it.
        IniFileCache anew(path());
        const auto read = anew.current();
        for (const QString &key : read->settings->allKeys()) {
            EXPECT_EQ(after->settings->value(key), read->settings->value(key)) << key.toStdString();
        }
        EXPECT_EQ(after->settings->allKeys(), read->settings->allKeys());
    }
    EXPECT_EQ(before->settings->value(QStringLiteral("Team/refresh_rate")).toInt(), 7000);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("settings.ini")});
}

// A change the disk does not take (at any length it stops) leaves the file
// as it was, and what is held as the file holds it: the next look reads it
// anew. With room, the change lands. Also where the writer counts the keys
// from the change it was told of rather than from QSettings.
TEST_F(IniFileCacheTest, AChangeThatCouldNotBeWrittenIsNotHeld)
{
    QByteArray text = "[U]\nname=@ByteArray(kept)\nx=1\n";
    for (int i = 0; i < 8; ++i) {
        text += "line" + QByteArray::number(i) + "=a value of some length to fill the file\n";
    }
    for (const bool told : {false, true}) {
        SCOPED_TRACE(told ? "the keys the change sets told" : "the keys counted by QSettings");
        put(text);
        IniFileCache cache(path());
        ASSERT_EQ(value(cache, "U/x"), QStringLiteral("1"));
        for (rlim_t room = 0;; ++room) {
            SCOPED_TRACE(room);
            ASSERT_LT(room, 4096u) << "never written";
            bool written = false;
            {
                FileSizeLimit full(room);
                ASSERT_TRUE(full.ok());
                IniFileWriter writer(cache, UnreadableCopies::Naming::Numbered);
                if (told) {
                    writer.setsOnly({QStringLiteral("U/x"), QStringLiteral("V/added")});
                }
                writer.settings()->setValue(QStringLiteral("U/x"), 2);
                writer.settings()->setValue(QStringLiteral("V/added"), QStringLiteral("a longer file"));
                written = writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            }
            if (written) {
                EXPECT_EQ(value(cache, "U/x"), QStringLiteral("2"));
                EXPECT_TRUE(fileText().contains("x=2\n"));
                EXPECT_TRUE(fileText().endsWith("[V]\nadded=a longer file\n")) << fileText().constData();
                EXPECT_TRUE(fileText().contains("name=@ByteArray(kept)\n")) << fileText().constData();
                break;
            }
            EXPECT_EQ(fileText(), text);
            EXPECT_EQ(value(cache, "U/x"), QStringLiteral("1"));
            EXPECT_FALSE(cache.current()->settings->contains(QStringLiteral("V/added")));
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("settings.ini")});
        }
    }
}

// A text that holds what QSettings must not parse, where no copy without
// it can be written (a disk that takes nothing): QSettings is given
// nothing, the reading says why, and no change is written over the file
// from it, also once there is room.
TEST_F(IniFileCacheTest, AReadingQSettingsWasGivenNothingOfIsNotWrittenOver)
{
    const QByteArray text = "[U]\nx=1\nx=2\nv=@Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)\n";
    put(text);
    const QString noFolder = dir.filePath(QStringLiteral("a file, not a folder"));
    {
        QFile file(noFolder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QByteArray savedTemporary = qgetenv("TMPDIR");
    const auto restoreTemporary = qScopeGuard([&savedTemporary] {
        if (savedTemporary.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", savedTemporary);
        }
    });
    qputenv("TMPDIR", QFile::encodeName(noFolder));
    IniFileCache cache(path());
    {
        FileSizeLimit full(4);
        ASSERT_TRUE(full.ok());
        const auto reading = cache.current();
        EXPECT_TRUE(reading->read);
        EXPECT_TRUE(reading->error.contains(QLatin1String("no copy"))) << reading->error.toStdString();
        EXPECT_TRUE(reading->settings->allKeys().isEmpty());
    }
    IniFileWriter writer(cache, UnreadableCopies::Naming::Numbered);
    writer.settings()->setValue(QStringLiteral("U/y"), 3);
    EXPECT_FALSE(writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_TRUE(writer.errorString().contains(QLatin1String("was not read")))
        << writer.errorString().toStdString();
    EXPECT_EQ(fileText(), text);
}

} // namespace
