#pragma once
// A file the program keeps (its settings, the relay store, the copies kept
// of them, the device identifier), opened for reading so that nothing
// standing at its name can hold the reader up: the name is opened without
// waiting (O_NONBLOCK: a FIFO with no writer, a terminal without carrier)
// and what was opened is then looked at (fstat, on the descriptor itself: no
// other file can come in between the look and the open). Anything but a
// regular file, once links are followed (a FIFO, a device, a folder, a
// socket), is refused and not read: it is no file the program wrote. So is
// a name that stands for something the system does not let it open (no
// permission to read, a loop of links): only a name that leads to nothing
// (nothing there, or a link to a name where nothing is) is absent, and its
// writer then makes the file where the name leads. What exists and could not
// be read is never written over by its callers.
//
//     const StoredFile::Contents stored = StoredFile::read(path);
//     if (!stored.read && stored.exists)
//         warn(path + " cannot be read: " + stored.error);
#include <QByteArray>
#include <QString>

class QFile;

namespace StoredFile {

struct Contents
{
    // Something stands at the name (also when it could not be opened).
    bool exists = false;
    // The whole file was read.
    bool read = false;
    // Empty unless read.
    QByteArray text;
    // Why what exists was not read ("it is a FIFO (named pipe), not a
    // file"; the system's reason otherwise); empty when it was read or
    // nothing stands there.
    QString error;
};

Contents read(const QString &path);

// What stands at path, once links are followed, when it is no regular file
// ("a FIFO (named pipe)", "a folder" ...); empty for a regular file or
// nothing. For saying why a file is not written: never for deciding what is
// read (the name may stand for another file by then).
QString notAFile(const QString &path);

// file opened for reading on the regular file at path. false when nothing
// stands there (*error empty) or what does is no regular file or cannot be
// opened (*error says why; *exists true).
bool open(QFile &file, const QString &path, QString *error, bool *exists = nullptr);

} // namespace StoredFile
