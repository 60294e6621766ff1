#pragma once
// The RTSP players of the interop tests: ffmpeg and ffprobe over TCP and
// UDP, GStreamer's rtspsrc over TCP and UDP, and VLC. Each runs until it is
// stopped, printing one line per decoded picture that frameLine matches.
//
//   const rtspplayers::Player &p = ...;      // one of rtspplayers::all()
//   rtspplayers::Launch launch;
//   if (QString why = rtspplayers::prepare(p, &launch); !why.isEmpty()) GTEST_SKIP() << why;
//   process.start(launch.program, launch.arguments(p.arguments(url)));
//
// or, its pictures counted as they come (Run):
//
//   rtspplayers::Run player(p);
//   player.start(launch, url);
//   ... player.frames ... player.log ...
//   player.stop();
#include "stretched_wait.h"

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <functional>
#include <unistd.h>
#include <vector>

namespace rtspplayers {

struct Player
{
    const char *name;
    QString program;
    QStringList (*arguments)(const QString &url);
    QString frameLine; // a regular expression matching one decoded picture
    bool nonRoot = false;
};

// ffmpeg's own probing would read 20 frames to estimate the frame rate
// before its first picture; the stream's rate is of no interest here.
inline QStringList ffmpeg(const QString &transport, const QString &url)
{
    return {"-hide_banner",
            "-nostdin",
            "-v",
            "info",
            "-rtsp_transport",
            transport,
            "-fpsprobesize",
            "0",
            "-i",
            url,
            "-map",
            "0:v:0",
            "-vf",
            "showinfo",
            "-f",
            "null",
            "-"};
}

inline QStringList ffprobe(const QString &transport, const QString &url)
{
    return {"-hide_banner",
            "-v",
            "error",
            "-rtsp_transport",
            transport,
            "-fpsprobesize",
            "0",
            "-select_streams",
            "v:0",
            "-show_frames",
            "-show_entries",
            "frame=media_type,width",
            "-of",
            "compact=p=0",
            url};
}

inline QStringList gstreamer(const QString &transport, const QString &url)
{
    return {"-v",
            "rtspsrc",
            "location=" + url,
            "protocols=" + transport,
            "latency=0",
            "!",
            "rtph265depay",
            "!",
            "h265parse",
            "!",
            "avdec_h265",
            "!",
            "fakesink",
            "silent=false",
            "sync=false"};
}

inline const std::vector<Player> &all()
{
    static const QString ffmpegPicture = "Parsed_showinfo.* n: *[0-9]+ ";
    static const QString gstreamerPicture = "fakesink0: last-message = chain";
    static const std::vector<Player> players = {
        {"FfmpegTcp", "ffmpeg", [](const QString &url) { return ffmpeg("tcp", url); }, ffmpegPicture},
        {"FfmpegUdp", "ffmpeg", [](const QString &url) { return ffmpeg("udp", url); }, ffmpegPicture},
        {"FfprobeTcp", "ffprobe", [](const QString &url) { return ffprobe("tcp", url); },
         "^media_type=video\\|width=[1-9]"},
        {"GstreamerTcp", "gst-launch-1.0", [](const QString &url) { return gstreamer("tcp", url); },
         gstreamerPicture},
        {"GstreamerUdp", "gst-launch-1.0", [](const QString &url) { return gstreamer("udp", url); },
         gstreamerPicture},
        {"Vlc", "cvlc",
         [](const QString &url) {
             return QStringList{"-I", "dummy", "-vv", "--no-audio", "--vout", "dummy", "--no-stats", url};
         },
         "decoded picture|picture might be displayed|frame is displayed", true},
    };
    return players;
}

// How to start a player: its program and what goes before its arguments.
struct Launch
{
    QString program;
    QStringList prefix;

    QStringList arguments(const QStringList &playerArguments) const { return prefix + playerArguments; }
};

// Fills launch, or answers why the player cannot run here (a skip reason).
inline QString prepare(const Player &player, Launch *launch)
{
    const QString program = QStandardPaths::findExecutable(player.program);
    if (program.isEmpty()) {
        return player.program + " is not installed (scripts/install-deps installs it)";
    }
    launch->program = program;
    launch->prefix.clear();
    if (player.nonRoot && getuid() == 0) {
        // VLC refuses to run as root.
        const QString runuser = QStandardPaths::findExecutable("runuser");
        if (runuser.isEmpty()) {
            return "running as root and no runuser to start " + player.program + " as nobody";
        }
        launch->program = runuser;
        launch->prefix = QStringList{"-u", "nobody", "--", "env", "HOME=/tmp", program};
    }
    if (player.nonRoot) {
        // VLC's RTSP client is its live555 module, which Debian leaves out
        // (built with --disable-live555): without it VLC cannot play RTSP.
        QProcess list;
        list.start(launch->program, launch->arguments({"--list"}));
        list.waitForFinished(30000);
        if (!list.readAllStandardOutput().contains("live555")) {
            return "this VLC has no live555 module (Debian builds it with --disable-live555), so it has no "
                   "RTSP client";
        }
    }
    return {};
}

// A player's run: what it prints read as it comes, the pictures it decoded
// counted, the rest kept for a failure's message (up to 20,000 bytes).
class Run
{
public:
    explicit Run(const Player &player) : m_player(player), m_frameLine(player.frameLine)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process, [this] {
            m_pending += process.readAll();
            int end;
            while ((end = m_pending.indexOf('\n')) >= 0) {
                const QByteArray line = m_pending.left(end);
                m_pending.remove(0, end + 1);
                if (m_frameLine.match(QString::fromLatin1(line)).hasMatch()) {
                    if (frames++ == 0 && onFirstPicture) {
                        onFirstPicture();
                    }
                } else if (log.size() < 20000) {
                    log += line + '\n';
                }
            }
        });
    }

    // Nothing more is read once the run goes (QProcess ends a player still
    // running as it goes).
    ~Run() { process.disconnect(); }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // The player on url, as launch starts it (prepare()).
    void start(const Launch &launch, const QString &url)
    {
        process.start(launch.program, launch.arguments(m_player.arguments(url)));
    }
    // Asked to end; killed if it has not within 5 s.
    void stop()
    {
        process.terminate();
        if (!kestrow_test::waitForFinished(process, 5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QProcess process;
    int frames = 0;                       // the pictures it decoded
    QByteArray log;                       // all else it printed
    std::function<void()> onFirstPicture; // called as its first picture is read

private:
    const Player m_player;
    const QRegularExpression m_frameLine;
    QByteArray m_pending;
};

} // namespace rtspplayers
