#pragma once
// A capture on lo by dumpcap, for tests that let tshark judge what went on
// the wire.
#include "stretched_wait.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QString>
#include <QUdpSocket>

#include <cstring>

namespace kestrow_test {

// A capture of an exchange on lo by dumpcap. dumpcap prints "Capturing on"
// before its packet socket is bound and filtered (tens of milliseconds
// later), and a loopback exchange is over in a few milliseconds, so the
// log line proves nothing. What proves the capture live is a packet it has
// captured: probe datagrams go to a UDP port this test owns, which the
// filter includes, until dumpcap counts one. After the exchange, end markers
// go the same way; a marker found in the file proves that the file holds
// everything sent before it (lo hands packets to the capture in order).
class LiveCapture
{
public:
    LiveCapture()
    {
        QObject::connect(&m_dumpcap, &QProcess::readyReadStandardError, [this] { readLog(); });
    }
    ~LiveCapture()
    {
        if (m_dumpcap.state() != QProcess::NotRunning) {
            m_dumpcap.kill();
            m_dumpcap.waitForFinished(5000);
        }
    }

    // Starts dumpcap for the packets `filter` (a capture filter) selects and
    // waits until it has captured a probe.
    bool start(const QString &file, const QString &filter)
    {
        m_file = file;
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("dumpcap"));
        if (exe.isEmpty())
            return fail(QStringLiteral("dumpcap is not installed"));
        if (!m_probe.bind(QHostAddress(QHostAddress::LocalHost), 0))
            return fail(QStringLiteral("no UDP port for the probes"));
        m_dumpcap.setProcessChannelMode(QProcess::SeparateChannels);
        m_dumpcap.start(exe, {QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-f"),
                              QStringLiteral("(%1) or udp port %2").arg(filter).arg(m_probe.localPort()),
                              QStringLiteral("-w"), file});
        if (!m_dumpcap.waitForStarted(10000))
            return fail(QStringLiteral("dumpcap did not start"));
        if (!sendUntil(kProbe, [this] { return m_packets >= 1; }))
            return fail(QStringLiteral("dumpcap captured none of its probes (no capture rights on lo?): ") +
                        QString::fromLocal8Bit(m_log.right(300).trimmed()));
        return true;
    }

    // Marks the end of what the capture must hold, stops dumpcap, and checks
    // that the file holds a marker; false (with the reason) when it does not.
    bool finish(const QString &tshark)
    {
        // Markers until two more packet counts have come: by then the first
        // markers are normally written. The file is the judge, below.
        const int reports = m_reports;
        sendUntil(kEndMarker, [&] { return m_reports >= reports + 2; });
        m_dumpcap.terminate();
        if (!kestrow_test::waitForFinished(m_dumpcap, 15000))
            return fail(QStringLiteral("dumpcap did not stop"));
        readLog();
        // "Packets received/dropped on interface 'Loopback: lo': 25/0 (...)"
        static const QRegularExpression dropped(
            QStringLiteral("received/dropped on interface [^\\n]*: \\d+/(\\d+)"));
        const QRegularExpressionMatch m = dropped.match(QString::fromLocal8Bit(m_log));
        if (m.hasMatch() && m.captured(1).toInt() != 0)
            return fail(QStringLiteral("dumpcap dropped %1 packets").arg(m.captured(1)));
        QProcess p;
        p.start(tshark, {QStringLiteral("-r"), m_file, QStringLiteral("-Y"),
                         QStringLiteral("udp.dstport==%1 && frame contains \"%2\"")
                             .arg(m_probe.localPort())
                             .arg(QLatin1String(kEndMarker)),
                         QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
                         QStringLiteral("frame.number")});
        if (!kestrow_test::waitForFinished(p, 60000) || p.exitCode() != 0)
            return fail(QStringLiteral("tshark could not read the capture: ") +
                        QString::fromLocal8Bit(p.readAllStandardError()));
        if (p.readAllStandardOutput().trimmed().isEmpty())
            return fail(QStringLiteral("no end marker reached the file"));
        return true;
    }

    QString reason() const { return m_reason; }

private:
    static constexpr const char *kProbe = "kestrow capture probe";
    static constexpr const char *kEndMarker = "kestrow capture end";

    bool fail(const QString &reason)
    {
        m_reason = reason;
        return false;
    }

    // Sends a datagram every 20 ms until `done` holds, dumpcap ends or 15 s pass.
    template<typename Done> bool sendUntil(const char *payload, Done done)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000 && m_dumpcap.state() == QProcess::Running) {
            m_probe.writeDatagram(payload, qint64(strlen(payload)), QHostAddress::LocalHost,
                                  m_probe.localPort());
            QSignalSpy spy(&m_dumpcap, &QProcess::readyReadStandardError);
            spy.wait(20);
            if (done())
                return true;
        }
        return false;
    }

    // dumpcap reports its count of captured packets as "\rPackets: N "
    // (twice a second at most); the trailing space marks a whole number.
    void readLog()
    {
        static const QRegularExpression count(QStringLiteral("Packets: (\\d+) "));
        m_log += m_dumpcap.readAllStandardError();
        m_reports = 0;
        auto it = count.globalMatch(QString::fromLatin1(m_log));
        while (it.hasNext()) {
            m_packets = it.next().captured(1).toInt();
            m_reports++;
        }
    }

    QProcess m_dumpcap;
    QUdpSocket m_probe;
    QString m_file;
    QString m_reason;
    QByteArray m_log;
    int m_packets = 0;
    int m_reports = 0;
};

} // namespace kestrow_test
