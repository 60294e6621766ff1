#pragma once
// A GB28181 platform for the SIP peer tests: the simulator of
// tools/gb28181-platform, installed from its lock file and run by node.
#include "npm_peer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace kestrow_test {

using Report = QJsonObject;

// The GB28181 platform simulator of tools/gb28181-platform (npm package
// "sip") as a child process, driven by JSON lines (see platform.js).
//
// A start that fails says why, and whether the simulator cannot be had
// here (node or npm missing, its packages not to be had: the test skips) or
// was there and did not start (the test fails):
//
//     QString why;
//     if (!platform.start(&why)) {
//         if (platform.unavailable()) GTEST_SKIP() << "GB28181 platform simulator unavailable: " << why;
//         FAIL() << "the GB28181 platform simulator did not start: " << why;
//     }
class Gb28181Platform
{
public:
    ~Gb28181Platform()
    {
        if (m_node.state() != QProcess::NotRunning) {
            m_node.kill();
            m_node.waitForFinished(5000);
        }
    }

    bool start(QString *why)
    {
        m_unavailable = false;
        if (!m_dir.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        if (!installNpmPeer(QStringLiteral(KESTROW_SOURCE_DIR "/tools/gb28181-platform"),
                            {QStringLiteral("platform.js"), QStringLiteral("package.json"),
                             QStringLiteral("package-lock.json")},
                            m_dir, why)) {
            m_unavailable = true;
            return false;
        }
        QObject::connect(&m_node, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_node.setWorkingDirectory(m_dir.path());
        m_node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_node.start(QStandardPaths::findExecutable(QStringLiteral("node")), {QStringLiteral("platform.js")});
        // Ready, or ended: a simulator that ends at once fails at once.
        Report ready;
        (void)kestrow_test::waitFor(
            [&] {
                for (int i = 0; i < m_reports.size() && ready.isEmpty(); ++i) {
                    if (m_reports[i][QLatin1String("ev")] == QLatin1String("ready")) {
                        ready = m_reports.takeAt(i);
                    }
                }
                return !ready.isEmpty() || m_node.state() == QProcess::NotRunning;
            },
            30000);
        if (ready.isEmpty()) {
            *why = m_node.state() == QProcess::NotRunning
                       ? QStringLiteral("node ended before the simulator was ready: %1").arg(m_node.errorString())
                       : QStringLiteral("the simulator was not ready within 30 s");
            return false;
        }
        port = ready[QLatin1String("port")].toInt();
        strangerPort = ready[QLatin1String("strangerPort")].toInt();
        if (port <= 0) {
            *why = QStringLiteral("the simulator reported no port");
            return false;
        }
        return true;
    }
    // After a failed start: the simulator cannot be had on this machine.
    bool unavailable() const { return m_unavailable; }

    void command(const QJsonObject &cmd)
    {
        m_node.write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
    }

    // The first report not taken yet that `match` accepts, waiting up to `ms`.
    Report take(const std::function<bool(const Report &)> &match, int ms = 10000)
    {
        Report found;
        (void)kestrow_test::waitFor(
            [&] {
                for (int i = 0; i < m_reports.size(); ++i) {
                    if (match(m_reports[i])) {
                        found = m_reports.takeAt(i);
                        return true;
                    }
                }
                return false;
            },
            ms);
        return found;
    }
    Report take(const char *ev, const char *key = nullptr, const QString &value = {}, int ms = 10000)
    {
        return take(
            [&](const Report &r) {
                return r[QLatin1String("ev")] == QLatin1String(ev) &&
                       (!key || r[QLatin1String(key)].toVariant().toString() == value);
            },
            ms);
    }
    // As take(), without running the event loop: objects of this thread
    // (a SIP connection) see nothing of what happens meanwhile.
    Report takeBlocking(const std::function<bool(const Report &)> &match, int ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            for (int i = 0; i < m_reports.size(); ++i) {
                if (match(m_reports[i]))
                    return m_reports.takeAt(i);
            }
            const qint64 left = ms - clock.elapsed();
            if (left <= 0 || !m_node.waitForReadyRead(int(left)))
                return {};
        }
    }
    int count(const std::function<bool(const Report &)> &match) const
    {
        return int(std::count_if(m_reports.begin(), m_reports.end(), match));
    }

    int port = 0;
    int strangerPort = 0;

private:
    void read()
    {
        while (m_node.canReadLine()) {
            const QByteArray line = m_node.readLine().trimmed();
            const Report r = QJsonDocument::fromJson(line).object();
            if (r[QLatin1String("ev")] == QLatin1String("error"))
                ADD_FAILURE() << "simulator: " << r[QLatin1String("what")].toString().toStdString();
            m_reports.append(r);
        }
    }

    QTemporaryDir m_dir;
    bool m_unavailable = false;
    QProcess m_node;
    QList<Report> m_reports;
};

} // namespace kestrow_test
