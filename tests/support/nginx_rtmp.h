#pragma once
// nginx with its RTMP module for the RTMP peer tests: one process in the
// foreground, from a configuration of the test's own, listening on a free
// loopback port, with every file in a temporary folder. Application "live"
// takes a push and plays it back to any number of players.
#include "free_port.h"
#include "stretched_wait.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace kestrow_test {

class NginxRtmp
{
public:
    static constexpr const char *Module = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

    // nginx's path, also where it lives outside a user's PATH.
    static QString program()
    {
        QString path = QStandardPaths::findExecutable(QStringLiteral("nginx"));
        if (path.isEmpty()) {
            path = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/sbin"});
        }
        return path;
    }

    // Why a test cannot run nginx with the RTMP module; empty when it can.
    static QString unavailable()
    {
        if (program().isEmpty() || !QFile::exists(QString::fromLatin1(Module))) {
            return QStringLiteral("nginx with its RTMP module not installed (nginx, libnginx-mod-rtmp)");
        }
        return QString();
    }

    // record: nginx also writes every stream published to "live" into an
    // FLV file of its own (recording()), as it received it.
    explicit NginxRtmp(bool record = false) : m_port(freePort()), m_record(record)
    {
        if (record) {
            QDir(m_dir.path()).mkpath(QStringLiteral("record"));
        }
        writeConfiguration();
    }
    ~NginxRtmp() { stop(); }

    quint16 port() const { return m_port; }

    // Starts nginx (again after stop()); true once it takes connections.
    bool start(int timeoutMs = 30000)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program(), {"-p", m_dir.path(), "-c", m_dir.filePath("nginx.conf"), "-e",
                                    m_dir.filePath("error.log")});
        if (!m_process.waitForStarted(timeoutMs)) {
            return false;
        }
        return kestrow_test::waitFor(
                   [this] {
                       if (m_process.state() != QProcess::Running) {
                           return true;
                       }
                       QTcpSocket probe;
                       probe.connectToHost(QHostAddress::LocalHost, m_port);
                       return probe.waitForConnected(200);
                   },
                   timeoutMs) &&
               m_process.state() == QProcess::Running;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        m_process.terminate();
        if (!kestrow_test::waitForFinished(m_process, 30000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // nginx's error log, for a failure's message.
    QString log() const
    {
        QFile f(m_dir.filePath(QStringLiteral("error.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Where a recording nginx writes stream `name` of application "live".
    QString recording(const QString &name) const
    {
        return m_dir.filePath(QStringLiteral("record/%1.flv").arg(name));
    }

    // The URL a player reads stream `name` of application "live" from.
    QString playUrl(const QString &name) const
    {
        return QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(m_port).arg(name);
    }

private:
    static quint16 freePort() { return testports::freePort(); }

    void writeConfiguration()
    {
        const QString conf = QStringLiteral(R"(load_module %1;
daemon off;
master_process off;
worker_processes 1;
pid %2/nginx.pid;
error_log %2/error.log info;
events { worker_connections 64; }
rtmp {
    server {
        listen 127.0.0.1:%3;
        application live {
            live on;
            wait_key on;
            wait_video on;
%4
        }
    }
}
)")
                                 .arg(QString::fromLatin1(Module), m_dir.path())
                                 .arg(m_port)
                                 .arg(m_record ? QStringLiteral("            record all;\n"
                                                                "            record_path %1/record;\n"
                                                                "            record_unique off;")
                                                     .arg(m_dir.path())
                                               : QString());
        QFile f(m_dir.filePath(QStringLiteral("nginx.conf")));
        if (f.open(QIODevice::WriteOnly)) {
            f.write(conf.toUtf8());
        }
    }

    QTemporaryDir m_dir;
    quint16 m_port;
    bool m_record = false;
    QProcess m_process;
};

} // namespace kestrow_test
