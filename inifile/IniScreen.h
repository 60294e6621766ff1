#pragma once
// What of an INI file's text QSettings is never given: values in a form the
// program never writes, and all but the last line of a key written twice.
//
// QSettings decodes a value as it parses the file, at its first access
// (allKeys(), value()), and some of its "@" forms hold a QDataStream
// ("@Variant(...)", "@DateTime(...)"): a crafted or damaged one can ask for
// any amount of memory (a string list of 2,000,000,000 entries), and the
// std::bad_alloc that follows ends the process inside QSettings. The
// program writes texts, numbers, switches, bytes and lists of texts, which
// QSettings writes as plain text, "@@..." (a text that begins with "@"),
// "@ByteArray(...)", "@String(...)" (a text with a zero character), items
// of these between commas, and "@Invalid()" (an empty list, or no value: it
// reads back as no value); a value (or one item of a list) in any other
// closed form ("@Variant(...)", "@DateTime(...)", "@Rect(...)",
// "@Size(...)", "@Point(...)", "@Invalid()" as an item, or one Qt does not
// know) is damage, whichever escapes spell it. A form left open (a file cut
// inside "@ByteArray(") is a text to QSettings, and stays.
//
// QSettings parses the file a section at a time, as its keys are asked
// for, and a key written twice in sections of different names reads as one
// value or the other depending on what was asked before. Of a key written
// twice (in whatever spelling: "a\b" in [U] and "b" in [U\a] are one key),
// the line that comes last in the file counts, and the others are left
// out. So is a key the program never writes: one without a name, or with
// an empty part ("[\U]" makes "/U/..."), which QSettings holds apart from
// the same key without it and writes back as that one (or, ending in "/",
// as a line it does not read back).
//
// The lines are found as QSettings finds them (a value in quotes or with
// an escaped line end goes on over the next lines; ";" outside quotes
// begins a comment; "\r" ends a line too), and are left out whole; every
// other byte stays as it was.
//
//     const IniScreen::Screened screened = IniScreen::screen(text);
//     if (screened.changed())
//         keepAside(text), warn(screened.why());
//     ... QSettings reads screened.text ...
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class QSettings;
class QTemporaryFile;

namespace IniScreen {

struct Screened
{
    // The text QSettings may read.
    QByteArray text;
    // Keys whose value is in a form the program never writes, keys written
    // more than once, and keys in a form the program never writes (as
    // QSettings would name them, an empty name as ""): sorted, each once.
    // Names, never values.
    QStringList foreignValues;
    QStringList repeatedKeys;
    QStringList foreignKeys;

    bool changed() const
    {
        return !foreignValues.isEmpty() || !repeatedKeys.isEmpty() || !foreignKeys.isEmpty();
    }
    // What was left out, for a log line ("values in a form the program
    // never writes at General/x; keys written more than once at U/a").
    QString why() const;
};

Screened screen(const QByteArray &text);

// One line of an INI text as QSettings reads it: a section's name, a key
// with its value, or neither (a line QSettings leaves out). A value in
// quotes or with an escaped line end goes on over the next lines, a ";"
// outside quotes ends the line (a comment follows), and "\r" ends a line
// as "\n" does.
struct IniLine
{
    // [start, end) of the text: without blank space before it, or the line
    // end after it.
    int start = 0;
    int end = 0;
    // The "=" outside quotes; -1 when there is none.
    int equals = -1;
    bool section = false;
    // QSettings' name of the key, with its section ("General/account"); of
    // a section line, the section's name.
    QString key;
    // The key is in a form QSettings never writes: no name, or an empty
    // part. key is then its name with the empty parts left out.
    bool oddKey = false;
};
QVector<IniLine> lines(const QByteArray &text);

// The lines of an INI text one at a time, as lines() finds them, for the
// readers of large texts: a line's key is made only when asked for, and a
// plain one (printable ASCII, no escape, no "/") in a plain section is
// never taken apart.
//
//     LineWalker walk(text);
//     while (walk.next())
//         if (!walk.line().section && walk.line().equals >= 0) ... walk.keyBytes() ...
class LineWalker
{
public:
    explicit LineWalker(const QByteArray &text);
    // The next line; false past the last one.
    bool next();
    // The line, without its key (a section line's name is there).
    const IniLine &line() const { return m_line; }
    // Of a key line: the key as bytes that are the same for every spelling
    // of one key (the UTF-16 units of QSettings' name), valid until the next
    // line; QSettings' name; whether it is in a form QSettings never writes.
    const QByteArray &keyBytes();
    QString key();
    bool oddKey();

private:
    void takeKey();

    const QByteArray &m_text;
    int m_pos = 0;
    IniLine m_line;
    // The section's prefix ("U/", or empty), as QString and UTF-16, and
    // whether it has no empty part (a plain key then needs no taking apart).
    QString m_section;
    QByteArray m_sectionBytes;
    bool m_plainSection = true;
    // The key of this line, once asked for.
    bool m_keyTaken = false;
    QByteArray m_keyBytes;
};

// Whether QSettings reads the text (a value as it stands after "=") as
// something else than a text, a list of texts, bytes or the "@Invalid()"
// of an empty list: a form the program never writes.
bool foreignValue(const QByteArray &value);

// One access to an INI file through QSettings that never gives QSettings
// what screen() leaves out, nor anything that stands in the file's place and
// is no file (StoredFile.h).
struct Reading
{
    // Over the file itself when there is nothing to leave out (as
    // Parse::FileWhenWhole asks), else over a copy of the screened text for
    // this reading (readable by its owner only; removed with the settings,
    // or, for Parse::Copy, as soon as QSettings has read it): changes made
    // through it are not the file's. Every section is parsed already.
    std::unique_ptr<QSettings> settings;
    // The file's text as read (empty when it could not be read).
    QByteArray text;
    bool read = false;
    Screened screened;
    // Why QSettings was given nothing of the file though it stands there:
    // it could not be read (it is no regular file, a FIFO say, or the
    // system refused), or it holds what QSettings must not be given and no
    // copy without that could be written whole. Empty otherwise. What the
    // settings hold then is no reading of the file, and nothing may be
    // written back from it over the file.
    QString error;
};

enum class Parse
{
    // QSettings reads the file itself when nothing is left out of it: the
    // settings can change the file (a test that sets one up).
    FileWhenWhole,
    // QSettings always reads a copy (where one can be written), for
    // reading only: it never opens the file by its name, where something
    // else may stand by then.
    Copy,
};

Reading read(const QString &path, Parse parse = Parse::FileWhenWhole);

// A copy of text (what QSettings may read of the file at path) for
// QSettings to read in its place: written whole and flushed, readable by
// its owner only (the file may hold a token or passwords), beside the file
// (whose folder is its owner's), else in the temporary folder, and held
// while the copy is open (ScreenedCopies.h: no start takes it for one a run
// that did not end left); nullptr when neither takes it whole (*error says
// why; nothing is left behind). A cut copy is never read: a cut could end
// an item just after a ")".
std::unique_ptr<QTemporaryFile> copyFor(const QString &path, const QByteArray &text, QString *error);

} // namespace IniScreen
