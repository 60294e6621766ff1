#pragma once
// One 8 Mbit/s camera channel of the cloud simulator: the simulator's side
// of the RTSP relay benchmarks. The camera's stream is an H.265 clip that
// libx265 makes when a benchmark first needs it (720p, 25 frames per
// second, 8 Mbit/s, a key frame each second, RTP packets of at most 1400
// bytes); the simulator's data has one account with one online device
// whose camera channel 0 streams it.
#include "CloudSimulator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace cloudrelay {

inline const QByteArray Terminal = QByteArrayLiteral("T-BENCH-RTSP-0000001");
inline const QString Account = QStringLiteral("bench@example.com");
inline const QString Password = QStringLiteral("bench-pass");
inline const QString AppKey = QStringLiteral("QZ7TX2LW5NB0R8YH3MVE");
// The quality the relay asks for (1080p).
constexpr uchar Quality = 133;

// The camera's stream, made once per build folder (libx265 takes a while on
// a busy machine): the encoder's first second is left out, whose frames
// (up to 650 KB, 16 times the stream's mean) no camera at 8 Mbit/s sends and
// which the simulator's loop would repeat every 4 s. Empty on failure.
inline QString captureFile(const QString &dataDir, QString *error)
{
    const QString capture = dataDir + QStringLiteral("/h265-8mbit-720p25-steady.bin");
    if (QFile::exists(capture)) {
        return capture;
    }
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(CloudSimulator::pythonProgram(),
               {QFileInfo(CloudSimulator::scriptPath())
                    .dir()
                    .filePath(QStringLiteral("testdata/make_h265_rtp_capture.py")),
                "--size", "1280x720", "--rate", "25", "--seconds", "4", "--skip", "1", "--bitrate", "8M",
                "--keyint", "25", "--noise", "--pkt-size", "1400", capture + ".part"});
    if (!make.waitForFinished(300000) || make.exitCode() != 0 || !QFile::rename(capture + ".part", capture)) {
        *error = QStringLiteral("could not make the stream: ") + QString::fromLocal8Bit(make.readAll());
        return QString();
    }
    return capture;
}

// Starts the simulator with the benchmark's account and device, whose
// channel 0 streams `capture`; its files go into dir.
inline bool startSimulator(CloudSimulator &sim, const QString &dir, const QString &capture, QString *error)
{
    const QByteArray data = R"({"appKey": ")" + AppKey.toUtf8() + R"(",
 "accounts": [{"cid": "U-BENCH-RTSP-0000001", "email": ")" +
                            Account.toUtf8() + R"(", "password": ")" + Password.toUtf8() + R"("}],
 "terminals": [{"cid": ")" + Terminal +
                            R"(", "owner": ")" + Account.toUtf8() +
                            R"(", "online": true,
                "cameras": [{"channel": 0, "state": 129, "videoQualities": [129, 133], "videoQuality": 133}]}],
 "dataStreams": {"mavlinkHz": 1, "videoCapture": ")" +
                            capture.toUtf8() + R"("}})";
    QFile f(QDir(dir).filePath(QStringLiteral("bench.json")));
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
        *error = QStringLiteral("cannot write the simulator's data");
        return false;
    }
    f.close();
    if (!sim.start({QStringLiteral("--log-level"), QStringLiteral("warning")}, f.fileName())) {
        *error = sim.errorString();
        return false;
    }
    return true;
}

} // namespace cloudrelay
