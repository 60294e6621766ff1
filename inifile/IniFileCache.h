#pragma once
// An INI file read through QSettings once per change of its text, and held
// in between: a program that asks for its values one at a time, each time
// as the file stands then, pays one screening and one parse of the file
// (inifile/IniScreen.h) for each change of it, not one for each value.
//
// A change is told by the file's status: its device and inode (a file put
// in its place), its size, and the times of its last change of content and
// of status, as fine as the file system keeps them. That is not all: a
// change made within the same tick of the file system's clock as the one
// before it, of the same size and in place, leaves the status as it was. A
// text read less than RacySeconds after its file's last change is
// therefore compared with the file itself at each look, until a look made
// later than that finds it unchanged: from then on no change can leave the
// status as it was (unless the system's clock is set back that far).
//
// QSettings reads a copy of the screened text (IniScreen::copyFor), and the
// copy is removed as soon as QSettings has taken its bytes in, before it
// parses them (which takes seconds for millions of keys): the settings then
// hold the values and no file. A change written through
// IniFileWriter(IniFileCache &) is made in those settings (QSettings parses
// the file no second time) and the cache holds the file as written. What
// stands in the file's place and is no file (a FIFO) is not read, nor
// waited on (StoredFile.h): the reading's error says what it is.
//
//     IniFileCache file(path);
//     bool fresh = false;
//     const auto reading = file.current(&fresh);
//     if (fresh) ... say what could not be read (reading->error, notReadWhole()) ...
//     reading->settings->value("General/account");
//
// One thread.
#include "IniScreen.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class IniFileWriter;

class IniFileCache
{
public:
    static constexpr int RacySeconds = 2;

    explicit IniFileCache(const QString &path);
    ~IniFileCache();
    IniFileCache(const IniFileCache &) = delete;
    IniFileCache &operator=(const IniFileCache &) = delete;

    QString path() const { return m_path; }

    // The reading of the file as it stands now: the one held while its
    // text is the one that was read, else a new one. Its settings are for
    // reading only (a change made through them is lost, and the values
    // held would no longer be the file's). The reading stays whole as long
    // as it is held, also when a later call reads a new one.
    // fresh: set when the text was read now and differs from the last
    // text this cache gave (a text it wrote itself counts as given): the
    // caller says what of it could not be read.
    std::shared_ptr<const IniScreen::Reading> current(bool *fresh = nullptr);
    // Why QSettings' reading of the text current() gave last is not the
    // whole of it (IniFileWriter::notReadWhole()); empty for a text this
    // cache wrote.
    QStringList notReadWhole() const;
    // How many times the file's text has been read and parsed: for tests
    // and benchmarks that count the work a number of reads costs.
    int readings() const { return m_readings; }

private:
    friend class IniFileWriter;

    // What stat() says of the file.
    struct Status
    {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const Status &other) const;
        bool operator!=(const Status &other) const { return !(*this == other); }
    };
    struct Held
    {
        IniScreen::Reading reading;
        Status status;
        // The status cannot hide a change any more (see above).
        bool settled = false;
        // The copy QSettings parsed (gone: a writer puts it back as it was,
        // with its time, that QSettings takes it for the file it read),
        // empty when QSettings read the file itself or nothing.
        QString copyPath;
        QByteArray copyText;
        QDateTime copyTime;
        // The values in an "@" form, as the text holds them (IniScan).
        QHash<QString, QByteArray> rawValues;
        // How many keys the settings hold.
        int keyCount = 0;
        // QSettings reads all of the text, and what could not be read.
        bool readWhole = true;
        QStringList notReadWhole;
    };

    static Status statusOf(const QString &path);
    // A status that can no longer hide a change: its last change is more
    // than RacySeconds before readAtNs (the wall clock's nanoseconds).
    static bool settledAt(const Status &status, qint64 readAtNs);
    static qint64 nowNs();
    std::shared_ptr<Held> readAnew();
    // A writer takes the held reading (when nobody else holds it), and
    // gives back the file as it wrote it.
    std::shared_ptr<Held> take();
    void put(std::shared_ptr<Held> held);

    QString m_path;
    std::shared_ptr<Held> m_held;
    // The text given last, fresh or written.
    QByteArray m_given;
    bool m_givenFailed = false;
    bool m_hasGiven = false;
    int m_readings = 0;
};
