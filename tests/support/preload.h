#pragma once
// Whether this build can run a child process with a library preloaded
// (LD_PRELOAD: libfaketime, to step that child's wall clock alone).
//
// Under AddressSanitizer it cannot: the sanitizer's runtime must be the
// first library in the process, and a preloaded one comes before it, so the
// child ends at its start ("ASan runtime does not come first in initial
// library list") before it runs any test. A test that needs the preload
// skips in such a build with the text below.

#include <QByteArray>
#include <QFile>
#include <QString>

// Why a preloaded library cannot be tested in this build, or null.
inline const char *preloadUntestable()
{
#if defined(__SANITIZE_ADDRESS__)
    return "AddressSanitizer's runtime must be the first library of a process; a preloaded one would come "
           "before it";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return "AddressSanitizer's runtime must be the first library of a process; a preloaded one would come "
           "before it";
#endif
#endif
    return nullptr;
}

// Where Debian's libfaketime is, or empty when it is not installed.
inline QString faketimeLibrary()
{
    for (const char *path :
         {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1"}) {
        if (QFile::exists(QString::fromLatin1(path))) {
            return QString::fromLatin1(path);
        }
    }
    return {};
}

// Sets the wall clock of a child that runs with libfaketime and
// FAKETIME_TIMESTAMP_FILE=file to `offset` from the system's (libfaketime's
// form: "-60", "+200", "-60s"); libfaketime reads the file at every clock
// call.
inline bool setWallClockOffset(const QString &file, const QByteArray &offset)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(offset + '\n') > 0;
}
