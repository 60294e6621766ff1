#pragma once
// Outside tools (ffprobe, ffmpeg, ...) run to their end while the test's
// event loop goes on (a relay keeps streaming to the tool meanwhile), and a
// loopback port that nobody listens on.
#include "free_port.h"
#include "stretched_wait.h"

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTest>

namespace tooltest {

struct ToolRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QString errors;
};

// Waits up to two minutes; a tool still running then is killed.
inline ToolRun run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    ToolRun r;
    r.finished = kestrow_test::waitFor([&] { return p.state() == QProcess::NotRunning; }, 120000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return r;
}

inline quint16 freePort()
{
    return testports::freePort();
}

} // namespace tooltest
