#pragma once
// A ground station for the MAVLink tests: node-mavlink over TCP
// (tools/mavlink-peer/station.js, installed with installNpmPeer into
// `toolDir`), as a child process whose reports are kept.
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>

namespace kestrow_test {

class MavlinkStation : public QObject
{
public:
    MavlinkStation(const QString &toolDir, quint16 port)
    {
        connect(&process, &QProcess::readyReadStandardOutput, this, [this] {
            while (process.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(process.readLine()).object();
                if (line.contains(QStringLiteral("msgid"))) {
                    frames.append(line);
                } else if (line.value(QStringLiteral("event")) == QLatin1String("connected")) {
                    localPort = quint16(line.value(QStringLiteral("port")).toInt());
                } else if (line.value(QStringLiteral("event")) == QLatin1String("closed")) {
                    closed = true;
                    invalid = line.value(QStringLiteral("invalid")).toInt();
                }
            }
        });
        process.setWorkingDirectory(toolDir);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStandardPaths::findExecutable(QStringLiteral("node")),
                      {QStringLiteral("station.js"), QString::number(port)});
    }
    ~MavlinkStation() override
    {
        process.closeWriteChannel();
        process.kill();
        process.waitForFinished(5000);
    }
    // A command line of station.js ("long 400", "heartbeat", ...).
    void send(const QString &command) { process.write(command.toLatin1() + '\n'); }
    // The COMMAND_ACKs received for `command`.
    int acks(int command) const
    {
        int n = 0;
        for (const QJsonObject &f : frames) {
            n += f.value(QStringLiteral("msgid")).toInt() == 77 &&
                 f.value(QStringLiteral("command")).toInt() == command;
        }
        return n;
    }

    QProcess process;
    QList<QJsonObject> frames; // every frame that passed node-mavlink's checks
    quint16 localPort = 0;     // the station's end of the connection, once connected
    bool closed = false;       // the server closed the connection
    int invalid = -1;          // then: frames node-mavlink refused
};

} // namespace kestrow_test
