#pragma once
// Whether this build can run a child process with a library preloaded
// (LD_PRELOAD: libfaketime, to step that child's wall clock alone).
//
// Under AddressSanitizer it cannot: the sanitizer's runtime must be the
// first library in the process, and a preloaded one comes before it, so the
// child ends at its start ("ASan runtime does not come first in initial
// library list") before it runs any test. A test that needs the preload
// skips in such a build with the text below.

#include "stretched_wait.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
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

// Why a child whose wall clock steps cannot run here (libfaketime not
// installed, or a build that cannot preload it), or empty; `library` is
// then where libfaketime is.
inline QString steppedClockUntestable(QString *library)
{
    *library = faketimeLibrary();
    if (library->isEmpty()) {
        return QStringLiteral("libfaketime (Debian package libfaketime) is not installed");
    }
    if (const char *why = preloadUntestable()) {
        return QStringLiteral("libfaketime cannot be preloaded in this build: ") + QString::fromLatin1(why);
    }
    return {};
}

// The environment of a child whose wall clock is the system's plus the
// offset in `file` (libfaketime reads it at every clock call, so the child
// steps its own clock with setWallClockOffset); its monotonic clock is the
// system's.
inline QMap<QString, QString> steppedClockEnvironment(const QString &library, const QString &file)
{
    return {{QStringLiteral("LD_PRELOAD"), library},
            {QStringLiteral("FAKETIME_TIMESTAMP_FILE"), file},
            {QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1")},
            {QStringLiteral("DONT_FAKE_MONOTONIC"), QStringLiteral("1")}};
}

// Runs this test program again with `childVariable` set to `file` and only
// the test `test`, its wall clock stepped through `file` (offset 0 at its
// start), and waits up to waitMs for it to end. True when it ran that one
// test and passed; `output` is what it printed.
inline bool passesWithSteppedClock(const char *childVariable, const QString &test, const QString &library,
                                   const QString &file, int waitMs, QByteArray *output)
{
    if (!setWallClockOffset(file, "+0")) {
        *output = "the clock's offset file cannot be written";
        return false;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QMap<QString, QString> stepped = steppedClockEnvironment(library, file);
    for (auto it = stepped.begin(); it != stepped.end(); ++it) {
        env.insert(it.key(), it.value());
    }
    env.insert(QString::fromLatin1(childVariable), file);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
    const bool ended = kestrow_test::waitForFinished(child, waitMs);
    *output = child.readAll();
    if (!ended) {
        child.kill();
        child.waitForFinished(3000);
        output->append("\n(still running after " + QByteArray::number(waitMs) + " ms)");
        return false;
    }
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
           output->contains("[  PASSED  ] 1 test");
}
