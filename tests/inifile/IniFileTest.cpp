// INI files: the numbers of entry names, and a change written through
// QSettings that keeps what QSettings cannot read back (a form left open,
// wherever it stands), never gives QSettings a value in a form the program
// never writes nor two lines of one key (kept beside the file, left out of
// it), keeps a file it cannot read whole beside it, and leaves the file as
// it was when the change cannot be written (a folder in its place, a disk
// that fills up at any length of the write).
#include "IniEntries.h"
#include "IniFileWriter.h"
#include "file_size_limit.h"
#include "qt_log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace {

TEST(IniEntries, NumbersOfEntryNames)
{
    const struct
    {
        const char *name;
        int number;
    } cases[] = {
        {"Remover0", 0},
        {"Remover12", 12},
        {"Remover2147483647", INT_MAX},
        {"Remover2147483648", -1},
        {"Remover99999999999999999999", -1},
        {"Remover", -1},
        {"Remover01", -1},
        {"Remover-1", -1},
        {"Remover+1", -1},
        {"Remover1a", -1},
        {"Remover 1", -1},
        {"remover1", -1},
        {"Remover\xef\xbc\x91", -1}, // a full-width digit one
        {"count", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(IniEntries::number(QString::fromUtf8(c.name), QStringLiteral("Remover")), c.number)
            << c.name;
    }
    EXPECT_EQ(IniEntries::numbers({"Remover3", "count", "Remover0", "Remover03", "Remover3", "Removerx"},
                                  QStringLiteral("Remover")),
              (QList<int>{0, 3}));
}

// A stored count bounds the entries below it; none, or one that is no
// count, bounds nothing.
TEST(IniEntries, CountBound)
{
    const struct
    {
        QVariant count;
        int bound;
        bool stored;
    } rows[] = {
        {QVariant(), INT_MAX, false},
        {QStringLiteral("3"), 3, true},
        {QStringLiteral(" 0 "), 0, true},
        {3, 3, true},
        {QStringLiteral(""), INT_MAX, false},
        {QStringLiteral("-1"), INT_MAX, false},
        {QStringLiteral("abc"), INT_MAX, false},
        {QStringLiteral("4294967297"), INT_MAX, false},
        {QStringLiteral("2147483647"), INT_MAX, true},
    };
    for (const auto &row : rows) {
        bool stored = !row.stored;
        EXPECT_EQ(IniEntries::countBound(row.count, &stored), row.bound)
            << row.count.toString().toStdString();
        EXPECT_EQ(stored, row.stored) << row.count.toString().toStdString();
    }
}

TEST(IniEntries, StoredWholeNumbers)
{
    const struct
    {
        QVariant stored;
        bool ok;
        int value;
    } cases[] = {
        {QStringLiteral("12"), true, 12},
        {QStringLiteral(" 7 "), true, 7},
        {QStringLiteral("-3"), true, -3},
        {QStringLiteral("2147483647"), true, 2147483647},
        {QStringLiteral("4294967297"), false, 0},
        {QStringLiteral("2147483648"), false, 0},
        {QStringLiteral("abc"), false, 0},
        {QStringLiteral("1.5"), false, 0},
        {QString(), false, 0},
        {QVariant(5), true, 5},
        {QVariant(), false, 0},
    };
    for (const auto &c : cases) {
        bool ok = !c.ok;
        const int value = IniEntries::storedInt(c.stored, &ok);
        EXPECT_EQ(ok, c.ok) << c.stored.toString().toStdString();
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.stored.toString().toStdString();
        }
    }
}

class IniFile : public ::testing::Test
{
protected:
    IniFile() = default;
    explicit IniFile(const QString &folderTemplate) : dir(folderTemplate) {}
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.filePath(QStringLiteral("store.ini")); }
    void write(const QByteArray &text) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray text() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
};

// Each case: the file, a change, and lines the file must hold after it
// (and lines it must not).
TEST_F(IniFile, AChangeKeepsTheTextsOfValuesItDidNotChange)
{
    // Forms left open (as a file cut short leaves them): QSettings reads
    // the text and would write it back as another ("@@ByteArray(...").
    const QByteArray damaged = "@ByteArray(\\0\\0\\0\\x7f\\0\\0\\0\\nQHostAddre";
    const QByteArray store = "[U]\n"
                             "R\\E0\\type=2\n"
                             "R\\E0\\host=" +
                             damaged +
                             "\n"
                             "R\\E0\\id=@ByteArray(D1)\n"
                             "R\\E1\\rect=@Rect(a b c d\n"
                             "R\\count=2\n"
                             "[V]\n"
                             "x=@String(zz\n"
                             "y=\"@ByteArray(a,b\"\n";
    const struct
    {
        const char *what;
        std::function<void(IniFileWriter &)> change;
        QList<QByteArray> present;
        QList<QByteArray> absent;
    } cases[] = {
        {"another key changed: every damaged value stays as it was",
         [](IniFileWriter &w) { w.settings()->setValue("U/R/count", 3); },
         {"host=" + damaged + "\n", "rect=@Rect(a b c d\n", "x=@String(zz\n", "y=\"@ByteArray(a,b\"\n",
          "count=3"},
         {"@@"}},
        {"the damaged key itself given a value: the value",
         [](IniFileWriter &w) { w.settings()->setValue("U/R/E0/host", "10.0.0.1"); },
         {"R\\E0\\host=10.0.0.1", "x=@String(zz\n"},
         {damaged}},
        {"the damaged key removed",
         [](IniFileWriter &w) { w.settings()->remove("V/x"); },
         {"host=" + damaged},
         {"x="}},
        {"a group removed and written anew: its old texts go, others stay",
         [](IniFileWriter &w) {
             w.removeGroup("U/R");
             w.settings()->setValue("U/R/count", 0);
         },
         {"R\\count=0", "x=@String(zz\n"},
         {"host=", "rect="}},
        {"an entry moved to another number keeps its texts",
         [&](IniFileWriter &w) {
             const QVariant host = w.settings()->value("U/R/E0/host");
             const QByteArray raw = w.rawValue("U/R/E0/host");
             w.removeGroup("U/R");
             w.settings()->setValue("U/R/E4/host", host);
             w.setRawValue("U/R/E4/host", raw);
         },
         {"R\\E4\\host=" + damaged + "\n", "x=@String(zz\n"},
         {"R\\E0\\"}},
    };
    for (const auto &c : cases) {
        write(store);
        IniFileWriter writer(path());
        EXPECT_TRUE(writer.readWhole()) << c.what;
        c.change(writer);
        ASSERT_TRUE(writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            << c.what << ": " << writer.errorString().toStdString();
        const QByteArray after = text();
        for (const QByteArray &line : c.present) {
            EXPECT_TRUE(after.contains(line)) << c.what << ": no " << line.constData() << " in\n"
                                              << after.constData();
        }
        for (const QByteArray &line : c.absent) {
            EXPECT_FALSE(after.contains(line)) << c.what << ": " << line.constData() << " in\n"
                                               << after.constData();
        }
        // Still a file QSettings reads, with the same values where kept.
        QSettings back(path(), QSettings::IniFormat);
        EXPECT_EQ(back.status(), QSettings::NoError) << c.what;
    }
    EXPECT_EQ(QFile::permissions(path()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"store.ini"}) << "no scratch copy left";
}

TEST_F(IniFile, RawTextsAreReadAsTheFileHoldsThem)
{
    const QHash<QString, QByteArray> raw =
        IniFileWriter::rawValues("; a comment\n"
                                 "top=@Variant(\\0\\0\\0\\x1)\n"
                                 "[%General]\n"
                                 "g=@Invalid()\n"
                                 "[Scope%20One]\n"
                                 "a\\b = @Variant(zz) ; a comment after it\n"
                                 "plain=@@not a form\n"
                                 "bytes=@ByteArray(D1)\n"
                                 "twice=@Variant(first)\n"
                                 "twice=plain at last\n"
                                 "open=\"@Variant(goes on\n"
                                 "over the next line)\"\n");
    EXPECT_EQ(raw.value("top"), QByteArray("@Variant(\\0\\0\\0\\x1)"));
    EXPECT_EQ(raw.value("General/g"), QByteArray("@Invalid()"));
    EXPECT_EQ(raw.value("Scope One/a/b"), QByteArray("@Variant(zz)"));
    EXPECT_EQ(raw.value("Scope One/bytes"), QByteArray("@ByteArray(D1)"));
    EXPECT_FALSE(raw.contains("Scope One/plain"));
    EXPECT_FALSE(raw.contains("Scope One/twice")) << "the last line of a key is the one read";
    EXPECT_FALSE(raw.contains("Scope One/open")) << "a value over two lines is left to QSettings";
    EXPECT_TRUE(IniFileWriter::isPlainByteArray("@ByteArray(D1)"));
    EXPECT_TRUE(IniFileWriter::isPlainByteArray("\"@ByteArray(a,b)\""));
    EXPECT_FALSE(IniFileWriter::isPlainByteArray("@ByteArray(D1"));
    EXPECT_FALSE(IniFileWriter::isPlainByteArray("@Variant(zz)"));
}

// A file QSettings cannot read whole is kept beside it before the change is
// written; one whose damaged values the writer keeps as they stand is not.
TEST_F(IniFile, AFileThatCannotBeReadWholeIsKeptBesideIt)
{
    const struct
    {
        const char *what;
        QByteArray text;
        bool whole;
    } rows[] = {
        {"cut short in a key", "[U]\nR\\count=1\nR\\E0\\type=2\nR\\E0\\Li", false},
        {"cut short in a value", "[U]\nR\\E0\\type=2\nR\\E0\\port=145", false},
        {"cut short in a quoted value", "[U]\nR\\E0\\type=2\nR\\E0\\host=\"a,b", false},
        {"cut short after a closed form", "[U]\nR\\E0\\type=2\nR\\E0\\id=@ByteArray(a)", false},
        {"an unclosed form, kept as it stands", "[U]\nR\\E0\\id=@ByteArray(D1\nR\\count=1\n", true},
        {"a zero byte where a key began", QByteArrayLiteral("[U]\nR\\count=1\n\0R\\E0\\type=2\n"), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files)) {
            QFile::remove(dir.filePath(name));
        }
        write(row.text);
        QtLogCapture warnings(QtWarningMsg);
        IniFileWriter writer(path());
        EXPECT_EQ(writer.readWhole(), row.whole);
        writer.settings()->setValue("U/R/count", 0);
        ASSERT_TRUE(writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        EXPECT_TRUE(text().contains("count=0"));
        const QStringList kept = QDir(dir.path()).entryList({"store.ini.unreadable-*"}, QDir::Files);
        if (row.whole) {
            EXPECT_TRUE(kept.isEmpty()) << kept.join(' ').toStdString();
            EXPECT_TRUE(text().contains("id=@ByteArray(D1\n")) << text().constData();
            continue;
        }
        ASSERT_EQ(kept.size(), 1);
        QFile copy(dir.filePath(kept.first()));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), row.text);
        EXPECT_EQ(copy.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
        EXPECT_TRUE(warnings.messages().join("\n").contains(kept.first()))
            << warnings.messages().join("\n").toStdString();
    }
}

// A file with what QSettings is never given (a value in a form the program
// never writes, a key written twice): the change is made in what QSettings
// may read, the file as it was is kept beside it, and what was left out is
// not written back. A group removed goes whole, also where its keys stand
// in sections of their own, which QSettings parses only when asked for.
TEST_F(IniFile, WhatQSettingsIsNeverGivenIsKeptBesideTheFileAndNotWrittenBack)
{
    const QByteArray stored = "[U]\n"
                              "R\\E0\\type=3\n"
                              "R\\E0\\host=@Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)\n"
                              "R\\count=1\n"
                              "[U\\R\\E0]\n"
                              "type=1\n"
                              "[U\\R\\E5]\n"
                              "type=2\n"
                              "[V]\n"
                              "x=1\n";
    write(stored);
    QtLogCapture warnings(QtWarningMsg);
    IniFileWriter writer(path());
    EXPECT_FALSE(writer.readWhole());
    EXPECT_EQ(writer.settings()->value("U/R/E0/type").toString(), QStringLiteral("1")) << "the last line";
    EXPECT_FALSE(writer.settings()->contains("U/R/E0/host"));
    writer.removeGroup("U/R");
    writer.settings()->setValue("U/R/count", 0);
    ASSERT_TRUE(writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        << writer.errorString().toStdString();
    EXPECT_EQ(text(), QByteArray("[U]\nR\\count=0\n\n[V]\nx=1\n"));
    const QStringList kept = QDir(dir.path()).entryList({"store.ini.unreadable-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile copy(dir.filePath(kept.first()));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), stored);
    const QString said = warnings.messages().join('\n');
    EXPECT_TRUE(said.contains(kept.first())) << said.toStdString();
    EXPECT_TRUE(said.contains("values in a form the program never writes at U/R/E0/host"))
        << said.toStdString();
    EXPECT_TRUE(said.contains("keys written more than once at U/R/E0/type")) << said.toStdString();
    EXPECT_FALSE(said.contains("x7f")) << said.toStdString();
}

// A carriage return alone ends a line for QSettings, also inside what
// looks like one value: a form left open kept as it stood is the text up to
// it, never the section that follows it, which would take the keys written
// after it out of their group (found by the relay store's fuzz target: an
// edited store listed fewer relays).
TEST_F(IniFile, AKeptValueEndsWhereQSettingsEndsItsLine)
{
    write("[U]\na=@ByteA\r[V]\nx=2\n");
    {
        IniFileWriter writer(path());
        EXPECT_EQ(writer.settings()->value("U/a").toString(), QStringLiteral("@ByteA"));
        writer.settings()->setValue("U/count", 1);
        ASSERT_TRUE(writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            << writer.errorString().toStdString();
    }
    {
        QSettings back(path(), QSettings::IniFormat);
        EXPECT_EQ(back.value("U/count").toInt(), 1) << text().constData();
        EXPECT_EQ(back.value("U/a").toString(), QStringLiteral("@ByteA")) << text().constData();
        EXPECT_EQ(back.value("V/x").toInt(), 2) << text().constData();
        EXPECT_FALSE(back.contains("V/count")) << text().constData();
    }

    // A form left open that ends in an escaped line end (the line after it
    // empty): kept as it stood, its escape would take the next key written
    // after it (found by the settings fuzz target).
    QFile::remove(path());
    write("[U]\na=@ByteA(\\\n\n[V]\nx=2\n");
    {
        IniFileWriter writer(path());
        writer.settings()->setValue("U/count", 1);
        ASSERT_TRUE(writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            << writer.errorString().toStdString();
    }
    QSettings back(path(), QSettings::IniFormat);
    EXPECT_EQ(back.value("U/count").toInt(), 1) << text().constData();
    EXPECT_EQ(back.value("V/x").toInt(), 2) << text().constData();
}

// What QSettings reads other than as it was written, though it reports no
// error: named by key, never by value.
TEST_F(IniFile, ValuesQSettingsDoesNotReadAsWrittenAreNamed)
{
    const struct
    {
        QByteArray text;
        const char *said; // empty: nothing
    } rows[] = {
        {"[U]\nbytes=@ByteArray(D1)\nquoted=\"@ByteArray(a,b)\"\nat=@@text\nnone=@Invalid()\n"
         "size=@Size(1 2)\nrect=@Rect(1 2 3 4)\npoint=@Point(1 2)\ntext=@String(a)\n",
         ""},
        {"[U]\ntoken=@ByteArray(s3cret\nx=1\n", "values it cannot decode at U/token"},
        {"[U]\nv=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\nQHostAddre)\n", "values it cannot decode at U/v"},
        {"[U]\nv=@Variant(\\0\\0\\0\\x2\n", "values it cannot decode at U/v"},
        {"[U]\nsize=@Size(1)\nodd=@Bytes(x)\n", "values it cannot decode at U/odd, U/size"},
        {"[U]\nx=1\ntoken=@ByteArray(s3cr",
         "values it cannot decode at U/token; its last line cut short, at U/token"},
        {"[U]\nx=1\ntoken=\"@ByteArray(s3,cr", "its last line cut short, at U/token"},
        {"[U]\nx=1\nport=145", "its last line cut short, at U/port"},
        {"[U]\nx=1\n[V", "its last line cut short"},
        {"[U]\nx=1\n; a comment at the end", ""},
        {"", ""},
        // Control characters QSettings escapes in all it writes: a zero
        // byte makes another key of the one written ("%00autoLogin").
        {QByteArrayLiteral("[U]\n\0autoLogin=true\nx=1\n"), "control characters at U/\\x00autoLogin"},
        {QByteArrayLiteral("[U]\ntoken=@ByteArray(s3\x01"
                           "cr)\nx=1\n"),
         "control characters at U/token"},
        {QByteArrayLiteral("[U\x1b]\nx=1\n"), "control characters at [U\\x1b]"},
        {QByteArrayLiteral("[U]\nv=\"a\\\n\x02"
                           "b\"\nx=1\n"),
         "control characters at U/v"},
        {QByteArrayLiteral("[U]\r\nx = 1\t\r\ny=2\r\n"), ""},
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.constData());
        // A file each: QSettings takes a file of the size and time of one it
        // has read for that one.
        const QString file = dir.filePath(QStringLiteral("row%1.ini").arg(n++));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(row.text);
        out.close();
        const QSettings read(file, QSettings::IniFormat);
        const QString said = IniFileWriter::unreadableValues(row.text, read);
        EXPECT_EQ(said, QString::fromLatin1(row.said));
        EXPECT_FALSE(said.contains(QLatin1String("s3"))) << "a value named";
    }
}

// A file written again with the mode it has keeps that mode, read-only
// included: what QFile::permissions() adds of what this process may do
// (everything, for root) is no part of the file's mode.
TEST_F(IniFile, AFileWrittenWithItsModeKeepsIt)
{
    const QFileDevice::Permissions modes[] = {
        QFileDevice::ReadOwner,
        QFileDevice::ReadOwner | QFileDevice::ReadGroup,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner,
    };
    constexpr QFileDevice::Permissions Process =
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    for (const QFileDevice::Permissions mode : modes) {
        SCOPED_TRACE(int(mode));
        QFile::remove(path());
        write("[U]\nx=1\n");
        ASSERT_TRUE(QFile::setPermissions(path(), mode));
        IniFileWriter writer(path());
        writer.settings()->setValue("U/x", 2);
        ASSERT_TRUE(writer.commit(QFile::permissions(path()))) << writer.errorString().toStdString();
        EXPECT_EQ(QFile::permissions(path()) & ~Process, mode);
        EXPECT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        EXPECT_TRUE(text().contains("x=2"));
    }
}

TEST_F(IniFile, AFileThatCannotBeWrittenStaysAsItWas)
{
    write("[U]\nx=1\n");
    IniFileWriter writer(path());
    writer.settings()->setValue("U/x", 2);
    // The file's place taken by a folder: no file can be written there.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir().mkdir(path()));
    EXPECT_FALSE(writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_TRUE(writer.errorString().contains(path())) << writer.errorString().toStdString();
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

// A full disk is found a byte at a time, each try a whole write with its
// syncs: in a folder in memory, where a sync costs nothing, the hundreds of
// tries do not wait on a disk that other work keeps busy. The same writes
// and checks where the machine has no /dev/shm, in the temporary folder.
class IniFileInMemory : public IniFile
{
protected:
    IniFileInMemory() : IniFile(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                    ? QStringLiteral("/dev/shm/kestrow-inifile-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/kestrow-inifile-XXXXXX"))
    {
    }
};

// A disk that takes only so many bytes, at every length between nothing
// and room for the changed file: the change is refused and the file stays
// as it was, with no scratch file beside it; with room, it is written.
TEST_F(IniFileInMemory, AFullDiskLeavesTheFileAsItWas)
{
    // Longer than the lock file QSettings writes beside the file it
    // writes, so that the disk fills up within the file too.
    QByteArray before = "[U]\nname=@ByteArray(kept)\nx=1\n";
    for (int i = 0; i < 8; ++i) {
        before += "line" + QByteArray::number(i) + "=a value of some length to fill the file\n";
    }
    write(before);
    const auto change = [this] {
        IniFileWriter writer(path());
        writer.settings()->setValue("U/x", 2);
        writer.settings()->setValue("V/added", QStringLiteral("a value that makes the file longer"));
        const bool written = writer.commit(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return std::make_pair(written, writer.errorString());
    };
    int room = 0;
    for (;; ++room) {
        ASSERT_LT(room, 4096) << "never written";
        std::pair<bool, QString> result;
        {
            FileSizeLimit full{rlim_t(room)};
            ASSERT_TRUE(full.ok());
            result = change();
        }
        if (result.first) {
            break;
        }
        EXPECT_EQ(text(), before) << room << " bytes: " << result.second.toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("store.ini")})
            << room << " bytes";
        EXPECT_TRUE(result.second.contains(path())) << result.second.toStdString();
    }
    const QByteArray after = text();
    EXPECT_GE(room, after.size());
    EXPECT_TRUE(after.contains("name=@ByteArray(kept)\n")) << after.constData();
    EXPECT_TRUE(after.contains("x=2\n")) << after.constData();
    EXPECT_TRUE(after.endsWith("added=a value that makes the file longer\n")) << after.constData();
}

} // namespace
