// What of an INI file QSettings is never given: values in a form the program
// never writes (whatever escapes, quotes, lists and line ends spell them),
// judged as QSettings itself reads them; all but the last line of a key
// written twice; and the reading of a file through a copy without them.
#include "IniScreen.h"

#include "ini_values.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class IniScreenTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // A file of its own for each text: QSettings takes a file of the size
    // and time of one it has read for that one.
    QString put(const QByteArray &text)
    {
        const QString path = dir.filePath(QStringLiteral("f%1.ini").arg(n++));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    QTemporaryDir dir;
    int n = 0;
};

// Each text is read by QSettings too (the variants in it are harmless
// ones): the screen leaves a line out exactly where QSettings reads
// something else than texts and bytes.
TEST_F(IniScreenTest, AValueIsForeignExactlyWhereQSettingsReadsNoTextFromIt)
{
    // An int, as QSettings writes a QVariant(5).
    const QByteArray five = "\\0\\0\\0\\x2\\0\\0\\0\\0\\x5)";
    const struct
    {
        QByteArray text;
        bool foreign;
        // A closed form Qt does not know: it reads the text, which the
        // program would have written as "@@...".
        bool unknownForm = false;
    } rows[] = {
        {"k=plain", false},
        {"k=", false},
        {"k=@@Variant(" + five, false},
        {"k=@ByteArray(abc)", false},
        {"k=\"@ByteArray(a,b)\"", false},
        {"k=@String(abc)", false},
        {"k=@ByteArray(abc", false},
        {"k=@Variant(\\0\\0\\0\\x2", false},
        {"k=a, b, c", false},
        {"k=@@a, @@b", false},
        {"k=@ByteArray(a), @String(b)", false},
        {"k=@Variant(" + five, true},
        {"k=@DateTime(\\0\\0\\0\\x10\\0)", true},
        // What QSettings writes for an empty list of texts or for no
        // value, which it reads back as no value: as a whole value, in
        // whatever spelling; an item of no value in a list is none of the
        // program's.
        {"k=@Invalid()", false},
        {"k=\"@Invalid()\"", false},
        {"k=\\x40Invalid() ", false},
        {"k=a, @Invalid()", true},
        {"k=@Invalid(), @Invalid()", true},
        {"k=@Rect(1 2 3 4)", true},
        {"k=@Size(1 2)", true},
        {"k=@Point(1 2)", true},
        {"k=@Bytes(x)", true, true},
        {"k=@()", true, true},
        {"k=\\x40Size(1 2)", true},
        {"k=\\x0040Size(1 2)", true},
        {"k=\\x1000040Size(1 2)", true}, // 16 bits of it
        {"k=\\100Size(1 2)", true},
        {"k=\\q@Size(1 2)", true},
        {"k=\\x@Size(1 2)", true},
        {"k=\\\n@Size(1 2)", true},
        {"k=a\\\n@Size(1 2)", false},
        {"k=\"@Size(1 2)\"", true},
        {"k=\"@Si\"\"ze(1 2)\"", true},
        {"k=  @Size(1 2)  \t", true},
        {"k=@Size(1 2)\\ ", true},
        {"k=@Size(1 2) \\", false},
        {"k=@Size(1 2)\\x", true},
        {"k=\"@Size(1 2) \"", false},
        {"k=@Size(1 2\\x29", true},
        {"k=@Size(1 2\\51", true},
        {"k=@Size(1 2\\x29 ", true},
        {"k=a, @Size(1 2)", true},
        {"k=a,@Rect(1 2 3 4),b", true},
        {"k=\"a, @Size(1 2)\"", false},
        {"k=\"a\", @Size(1 2)", true},
        {"k=\"a\nb\", @Size(1 2)", true},
        {"k=\"a\n@Size(1 2)\"", false},
        {"k=a;@Size(1 2)", false},
        {"k=\"a;b\", @Size(1 2)", true},
        {"a=1\rk=@Size(1 2)", true},
        {"a=\"1\rk=@Size(1 2)\"", false},
        {"a=1\\\rk=@Size(1 2)", false},
        {"; k=@Size(1 2)", false},
        {"[S]\nk=@Size(1 2)", true},
        {"[S\nk=@Size(1 2)", true},
        {"\xef\xbb\xbfk=@Size(1 2)", true},
        {"k\"=\"=@Size(1 2)", true},
        {"k = @Size(1 2)", true},
        {"%6b=@Size(1 2)", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const QByteArray text = row.text + "\n";
        QSettings read(put(text), QSettings::IniFormat);
        ASSERT_EQ(!inivalues::onlyTextsAndBytes(read), row.foreign && !row.unknownForm)
            << "the table is wrong about QSettings";
        const IniScreen::Screened screened = IniScreen::screen(text);
        EXPECT_EQ(!screened.foreignValues.isEmpty(), row.foreign) << screened.why().toStdString();
        EXPECT_TRUE(screened.repeatedKeys.isEmpty());
        QSettings rest(put(screened.text), QSettings::IniFormat);
        EXPECT_TRUE(inivalues::onlyTextsAndBytes(rest)) << screened.text.constData();
        if (!row.foreign) {
            EXPECT_EQ(screened.text, text);
        }
    }
}

// Only the lines left out change: every other byte stays, comments and
// blank lines included; the keys are named by QSettings' names, never with
// their values.
TEST_F(IniScreenTest, LinesAreLeftOutWholeAndNamed)
{
    const QByteArray text = "; kept\n"
                            "[%General]\n"
                            "autoLogin=true\n"
                            "auToken=@Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)\n"
                            "[Team]\n"
                            "refresh_rate=\"@Invalid(\n"
                            "goes on)\" ; and a comment\n"
                            "refresh_enabled=true\n"
                            "[U%20One]\n"
                            "a\\b=@Rect(1 2 3 4)\n";
    const IniScreen::Screened screened = IniScreen::screen(text);
    EXPECT_EQ(screened.foreignValues,
              (QStringList{QStringLiteral("General/auToken"), QStringLiteral("Team/refresh_rate"),
                           QStringLiteral("U One/a/b")}));
    EXPECT_EQ(screened.text, QByteArray("; kept\n"
                                        "[%General]\n"
                                        "autoLogin=true\n"
                                        "\n"
                                        "[Team]\n"
                                        "; and a comment\n"
                                        "refresh_enabled=true\n"
                                        "[U%20One]\n"
                                        "\n"));
    EXPECT_EQ(screened.why(), QStringLiteral("values in a form the program never writes at General/auToken, "
                                             "Team/refresh_rate, U One/a/b"));
    EXPECT_FALSE(screened.why().contains(QLatin1String("x7f")));
}

// A key written twice, in whatever spelling and section: the last line in
// the file counts. QSettings itself reads one or the other, depending on
// the order of the sections' names and on what was asked before; and a
// key in a section of its own it finds only once it parsed that section.
TEST_F(IniScreenTest, OfAKeyWrittenTwiceTheLastLineCounts)
{
    const struct
    {
        const char *what;
        QByteArray text;
        const char *key;
        const char *value;
    } rows[] = {
        {"in one section", "[U]\nR\\E0\\type=3\nR\\E0\\type=1\n", "U/R/E0/type", "1"},
        {"in a section of its own, first", "[U\\R\\E0]\ntype=1\n[U]\nR\\E0\\type=3\n", "U/R/E0/type", "3"},
        {"in a section of its own, last", "[U]\nR\\E0\\type=3\n[U\\R\\E0]\ntype=1\n", "U/R/E0/type", "1"},
        {"spelled with an escape", "[U]\nR\\E0\\type=1\nR\\E0\\%74ype=3\n", "U/R/E0/type", "3"},
        {"in two sections of one name", "[U]\nR\\E0\\type=3\n[V]\nx=1\n[U]\nR\\E0\\type=1\n", "U/R/E0/type",
         "1"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const IniScreen::Screened screened = IniScreen::screen(row.text);
        EXPECT_EQ(screened.repeatedKeys, QStringList{QString::fromLatin1(row.key)});
        EXPECT_TRUE(screened.foreignValues.isEmpty());
        // Read as the program reads it, whatever is asked first: QSettings
        // reads a key by the one section whose name comes closest to it,
        // and lists a group by another, unless it parsed every section.
        const IniScreen::Reading byValue = IniScreen::read(put(row.text));
        EXPECT_EQ(byValue.screened.text, screened.text);
        EXPECT_EQ(byValue.settings->value(QLatin1String(row.key)).toString(), QLatin1String(row.value));
        const IniScreen::Reading byGroup = IniScreen::read(put(row.text));
        byGroup.settings->beginGroup(QStringLiteral("U/R"));
        EXPECT_EQ(byGroup.settings->allKeys(), QStringList{QStringLiteral("E0/type")});
        EXPECT_EQ(byGroup.settings->value(QStringLiteral("E0/type")).toString(), QLatin1String(row.value));
    }
}

// A key the program never writes: without a name, or with an empty part
// in its name (QSettings holds "/U/x" apart from "U/x", and writes it back
// as "U/x"; a name ending in "/" it writes back as a line it does not read):
// left out, named as the file spells it.
TEST_F(IniScreenTest, AKeyInAFormTheProgramNeverWritesIsLeftOut)
{
    const struct
    {
        QByteArray text;
        const char *named;
        const char *kept; // a key that stays, with the value "1"
    } rows[] = {
        {"[\\U]\nx=2\n[U]\nx=1\n", "\"x\"", "U/x"},
        {"[U]\nR\\\\E0=2\nR\\E0=1\n", "\"R\\\\E0\"", "U/R/E0"},
        {"=2\nx=1\n", "\"\"", "x"},
        {"[]\nx=2\n[U]\nx=1\n", "\"x\"", "U/x"},
        {"[U]\n=2\nx=1\n", "\"\"", "U/x"},
        {"[U]\nx%2F=2\nx=1\n", "\"x%2F\"", "U/x"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const IniScreen::Screened screened = IniScreen::screen(row.text);
        EXPECT_EQ(screened.foreignKeys, QStringList{QString::fromLatin1(row.named)});
        EXPECT_TRUE(screened.repeatedKeys.isEmpty());
        EXPECT_TRUE(screened.why().contains(QLatin1String("keys in a form the program never writes")));
        const IniScreen::Reading reading = IniScreen::read(put(row.text));
        EXPECT_EQ(reading.settings->allKeys(), QStringList{QString::fromLatin1(row.kept)});
        EXPECT_EQ(reading.settings->value(QLatin1String(row.kept)).toString(), QStringLiteral("1"));
    }
}

// A reading never gives QSettings the file's damage: it reads a copy
// without it (owner-only, gone with the settings), and the file stays as
// it was. A file without damage is read itself.
TEST_F(IniScreenTest, AReadingOfADamagedFileGoesThroughACopy)
{
    const QByteArray damaged = "[U]\nx=1\nv=@Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)\n";
    const QString path = put(damaged);
    QString copy;
    {
        const IniScreen::Reading reading = IniScreen::read(path);
        ASSERT_TRUE(reading.read);
        EXPECT_EQ(reading.text, damaged);
        EXPECT_EQ(reading.screened.foreignValues, QStringList{QStringLiteral("U/v")});
        copy = reading.settings->fileName();
        EXPECT_NE(copy, path);
        EXPECT_EQ(reading.settings->allKeys(), QStringList{QStringLiteral("U/x")});
        EXPECT_EQ(QFile::permissions(copy) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    }
    EXPECT_FALSE(QFile::exists(copy));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), damaged);

    const QString whole = put("[U]\nx=1\n");
    const IniScreen::Reading reading = IniScreen::read(whole);
    EXPECT_EQ(reading.settings->fileName(), whole);
    EXPECT_FALSE(reading.screened.changed());

    const IniScreen::Reading missing = IniScreen::read(dir.filePath(QStringLiteral("none.ini")));
    EXPECT_FALSE(missing.read);
    EXPECT_TRUE(missing.settings->allKeys().isEmpty());
}

} // namespace
