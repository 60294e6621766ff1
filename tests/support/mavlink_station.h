#pragma once
// One node-mavlink ground station (tools/mavlink-peer/station.js, installed
// with installNpmPeer from npm_peer.h) connected to a MAVLink TCP server:
// it prints every frame it receives and every frame it sends as a JSON line,
// which this object collects while the event loop runs.
//
//   MavlinkStation station(tool.path(), port);
//   station.send("long 176");                 // COMMAND_LONG DO_SET_MODE to 1/1
//   ASSERT_EVENTUALLY(station.acks(176) == 1, WaitMs);
//   station.ackDelays(176);                   // ms from the command to its ACK
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace kestrow_test {

class MavlinkStation : public QObject
{
public:
    // MAVLink's COMMAND_ACK.
    static constexpr int CommandAck = 77;

    // Starts `node station.js port system` in toolDir: a ground station of
    // that MAVLink system (component 190).
    MavlinkStation(const QString &toolDir, quint16 port, int system = 255)
    {
        connect(&process, &QProcess::readyReadStandardOutput, this, [this] {
            while (process.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(process.readLine()).object();
                if (line.contains(QStringLiteral("msgid"))) {
                    frames.append(line);
                } else if (line.contains(QStringLiteral("sent"))) {
                    sent.append(line);
                } else if (line.value(QStringLiteral("event")) == QLatin1String("connected")) {
                    localPort = quint16(line.value(QStringLiteral("port")).toInt());
                } else if (line.value(QStringLiteral("event")) == QLatin1String("closed")) {
                    closed = true;
                    invalid = line.value(QStringLiteral("invalid")).toInt();
                } else if (line.value(QStringLiteral("event")) == QLatin1String("reset")) {
                    unsentAtReset = line.value(QStringLiteral("unsent")).toInt();
                }
            }
        });
        process.setWorkingDirectory(toolDir);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStandardPaths::findExecutable(QStringLiteral("node")),
                      {QStringLiteral("station.js"), QString::number(port), QString::number(system)});
    }
    ~MavlinkStation() override
    {
        process.closeWriteChannel();
        process.kill();
        process.waitForFinished(5000);
    }

    // One line of the station's commands ("long 176", "heartbeat", "quit").
    void send(const QString &command) { process.write(command.toLatin1() + '\n'); }

    // COMMAND_ACKs received for a MAV_CMD.
    int acks(int command) const { return acksOf(command).size(); }

    // For each "long <command>" sent, in order, the milliseconds by the
    // station's clock from the frame's sending to the COMMAND_ACK that
    // answered it (the acknowledgements come in the order of the commands);
    // the commands not answered yet are left out.
    QList<qint64> ackDelays(int command) const
    {
        const QList<qint64> sentAt = commandsSentAt(command, "t");
        const QList<qint64> answeredAt = acksCameAt(command, "t");
        QList<qint64> delays;
        for (int i = 0; i < answeredAt.size() && i < sentAt.size(); ++i) {
            delays.append(answeredAt[i] - sentAt[i]);
        }
        return delays;
    }

    // When each "long <command>" went, in order, and when each COMMAND_ACK
    // for it came: by the station's clock ("t"), or in ms on the machine's
    // monotonic clock ("m"), which the test and the cloud simulator's events
    // read too.
    QList<qint64> commandsSentAt(int command, const char *clock = "m") const
    {
        const QString text = QStringLiteral("long %1").arg(command);
        QList<qint64> at;
        for (const QJsonObject &s : sent) {
            if (s.value(QStringLiteral("sent")).toString() == text) {
                at.append(qint64(s.value(QLatin1String(clock)).toDouble()));
            }
        }
        return at;
    }
    QList<qint64> acksCameAt(int command, const char *clock = "m") const
    {
        QList<qint64> at;
        for (const QJsonObject &f : acksOf(command)) {
            at.append(qint64(f.value(QLatin1String(clock)).toDouble()));
        }
        return at;
    }

    QProcess process;
    QList<QJsonObject> frames; // every frame that passed node-mavlink's checks
    QList<QJsonObject> sent;   // every frame the station sent, with its clock
    quint16 localPort = 0;     // the station's end of the connection, once connected
    bool closed = false;       // the server closed the connection
    int invalid = -1;          // then: frames node-mavlink refused
    int unsentAtReset = -1;    // bytes its system still held when it reset the connection

private:
    QList<QJsonObject> acksOf(int command) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &f : frames) {
            if (f.value(QStringLiteral("msgid")).toInt() == CommandAck &&
                f.value(QStringLiteral("command")).toInt() == command) {
                out.append(f);
            }
        }
        return out;
    }
};

} // namespace kestrow_test
