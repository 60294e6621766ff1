#pragma once
// The update check's HTTP peer for the tests: update_server.py (Python's
// http.server on a free loopback port) serving a folder, with the request
// paths it saw.
#include "stretched_wait.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

// update_server.py serving `root`.
class UpdateServer
{
public:
    // False with *why when python3 is missing (unavailable() then tells so)
    // or the server did not start.
    bool start(const QString &root, QString *why)
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty()) {
            *why = QStringLiteral("python3 not installed");
            _unavailable = true;
            return false;
        }
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(python, {QStringLiteral(KESTROW_SOURCE_DIR "/tests/app/update_server.py"), root});
        if (!kestrow_test::waitFor(
                [this] { return _process.canReadLine() || _process.state() == QProcess::NotRunning; },
                30000)) {
            *why = QStringLiteral("the HTTP server did not start");
            return false;
        }
        const QByteArray line = _process.readLine().trimmed();
        if (!line.startsWith("port ")) {
            *why = QStringLiteral("the HTTP server said: ") + QString::fromUtf8(line);
            return false;
        }
        _port = line.mid(5).toInt();
        return true;
    }
    ~UpdateServer()
    {
        _process.kill();
        _process.waitForFinished(5000);
    }
    bool unavailable() const { return _unavailable; }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(_port).arg(path);
    }
    // The request paths seen so far, in order.
    QStringList requests()
    {
        while (_process.canReadLine()) {
            const QByteArray line = _process.readLine().trimmed();
            if (line.startsWith("GET ")) {
                _requests.append(QString::fromUtf8(line.mid(4)));
            }
        }
        return _requests;
    }

private:
    QProcess _process;
    int _port = 0;
    bool _unavailable = false;
    QStringList _requests;
};
