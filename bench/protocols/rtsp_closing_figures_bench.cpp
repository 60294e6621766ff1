// Figures of the RTSP server that the other benchmarks do not take, with
// the server placed as in the program (an I/O thread, one pool thread per
// hardware thread, the packetiser in a thread of its own):
//
//   crowd8           200 clients from eight addresses (127.0.0.2-.9, 25
//                    each) pipeline OPTIONS without reading for 20 s (1,000
//                    per write, a 4 KiB receive buffer) while a fresh client
//                    of 127.0.0.1 sends OPTIONS every 500 ms:
//                    answer_max_ms, answer_p50_ms, unanswered (not within
//                    5 s), clients_held (flooders the server left connected)
//   skipped_reader   a channel of 20 Mbit/s (100 kB pictures, 25 a second,
//                    a key picture every 25; arg 1: parameter sets in every
//                    key picture, 0: only in the first) plays to one reader
//                    over TCP that reads 3 s, stops for 10 s, then reads 5 s:
//                    skipped_packets (RTP sequence numbers missed at the
//                    gap), first_nal (H.265 NAL unit type of the first packet
//                    after the gap), key_first (1 when the first picture after
//                    the gap is a key picture with VPS, SPS and PPS before
//                    its slice), resume_ms (from reading again until that
//                    first packet)
//   line_churn       for 30 s, 32 clients from 127.0.0.2-.9 in turn connect,
//                    send a 1 MB line and read until closed: warning_lines and
//                    info_lines (lines the server's categories logged),
//                    malformed_lines (of them, naming malformed requests),
//                    connections (that the clients made)
//   ffmpeg70         a decodable H.265 clip (ffmpeg/libx265, 320x240, 25 fps,
//                    a key frame each second) plays to 50 ffmpeg readers over
//                    TCP and 20 over UDP, all from 127.0.0.1, started at once,
//                    each decoding 20 s: readers_clean (exit 0, nothing on
//                    stderr at -v error, at least 400 frames decoded),
//                    readers_failed, frames_min
#include "rtsp_bench_server.h"
#include "rtsp_readers.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using rtspbench::AnswerTimeoutMs;
using rtspbench::freshAnswerMs;
using rtspbench::nowMs;
using rtspbench::OutsiderTries;
using rtspbench::statusOf;
using rtspbench::tryUntilPlayed;

int pool()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// ---- crowd8 ----------------------------------------------------------------

void BM_EightHostCrowd(benchmark::State &state)
{
    rtspbench::Server server(pool());
    if (!server.port) {
        state.SkipWithError("the server did not start");
        return;
    }
    constexpr int Clients = 200;
    for (auto _ : state) {
        std::vector<int> fds;
        for (int i = 0; i < Clients; ++i) {
            const int fd = rtspbench::connectLoopback(server.port, 4096, 0x7F000002u + uint32_t(i % 8));
            if (fd >= 0) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
            fds.push_back(fd);
        }
        std::string batch;
        for (int i = 0; i < 1000; ++i) {
            batch += "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
        }
        std::atomic<bool> stop{false};
        std::atomic<int> held{0};
        std::thread flooding([&] {
            std::vector<pollfd> p;
            std::vector<size_t> at(fds.size(), 0);
            for (int fd : fds) {
                p.push_back({fd, POLLOUT, 0});
            }
            while (!stop.load()) {
                if (::poll(p.data(), p.size(), 100) <= 0) {
                    continue;
                }
                for (size_t k = 0; k < p.size(); ++k) {
                    if (p[k].fd < 0 || !p[k].revents) {
                        continue;
                    }
                    if (p[k].revents & (POLLERR | POLLHUP)) {
                        p[k].fd = -1;
                        continue;
                    }
                    for (int i = 0; i < 64; ++i) {
                        const ssize_t n =
                            ::send(p[k].fd, batch.data() + at[k], batch.size() - at[k], MSG_NOSIGNAL);
                        if (n < 0) {
                            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                                p[k].fd = -1;
                            }
                            break;
                        }
                        at[k] = (at[k] + size_t(n)) % batch.size();
                    }
                }
            }
            held.store(int(std::count_if(p.begin(), p.end(), [](const pollfd &x) { return x.fd >= 0; })));
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<int64_t> answers(40, -1);
        std::vector<std::thread> fresh;
        for (size_t i = 0; i < answers.size(); ++i) {
            fresh.emplace_back([&answers, i, &server] { answers[i] = freshAnswerMs(server.port); });
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        for (std::thread &t : fresh) {
            t.join();
        }
        stop = true;
        flooding.join();
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        std::sort(answers.begin(), answers.end());
        state.counters["answer_max_ms"] = double(answers.back());
        state.counters["answer_p50_ms"] = double(answers[answers.size() / 2]);
        state.counters["unanswered"] =
            double(std::count(answers.begin(), answers.end(), int64_t(AnswerTimeoutMs)));
        state.counters["clients_held"] = held.load();
    }
    state.SetLabel("crowd8/200/8_hosts");
}
BENCHMARK(BM_EightHostCrowd)->Iterations(1)->Unit(benchmark::kSecond);

// ---- busy_crowd ---------------------------------------------------------------

// Every place taken by 512 clients of 127.0.0.2-.9 (64 each, the share of
// an address) that each ask for DESCRIBE every `arg` ms and read the
// answers (they play nothing); an outsider of 127.0.0.1 tries SETUP and PLAY
// every 250 ms for 20 s: outsider_play_ms (-1: never), refused_503,
// refused_unanswered.
void BM_BusyCrowdAndAnOutsider(benchmark::State &state)
{
    const int periodMs = int(state.range(0));
    rtspbench::Server server(pool());
    if (!server.port) {
        state.SkipWithError("the server did not start");
        return;
    }
    constexpr int Clients = 512;
    for (auto _ : state) {
        std::vector<int> fds;
        int held = 0;
        const std::string describe =
            "DESCRIBE rtsp://127.0.0.1:" + std::to_string(server.port) + "/live RTSP/1.0\r\nCSeq: 1\r\n\r\n";
        for (int i = 0; i < Clients; ++i) {
            const int fd = rtspbench::connectLoopback(server.port, 0, 0x7F000002u + uint32_t(i / 64));
            fds.push_back(fd);
            held += fd >= 0 && statusOf(fd, describe) == 200;
        }
        for (int fd : fds) {
            if (fd >= 0) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            }
        }
        std::atomic<bool> stop{false};
        std::thread busy([&] {
            std::vector<char> sink(65536);
            int64_t next = nowMs();
            while (!stop.load()) {
                if (nowMs() >= next) {
                    for (int fd : fds) {
                        if (fd >= 0) {
                            (void)::send(fd, describe.data(), describe.size(), MSG_NOSIGNAL);
                        }
                    }
                    next += periodMs;
                }
                for (int fd : fds) {
                    if (fd >= 0) {
                        while (::read(fd, sink.data(), sink.size()) > 0) {
                        }
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(3000)); // past every grace
        const OutsiderTries outsider = tryUntilPlayed(server.port, 20000);
        stop = true;
        busy.join();
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        state.counters["crowd_held"] = held;
        outsider.report(state);
    }
    state.SetLabel("busy_crowd/512/8_hosts/describe_every_" + std::to_string(periodMs) + "ms");
}
BENCHMARK(BM_BusyCrowdAndAnOutsider)->Arg(1000)->Arg(30000)->Iterations(1)->Unit(benchmark::kSecond);

// ---- skipped_reader ----------------------------------------------------------

QByteArray nal(int type, int bytes, char fill)
{
    QByteArray unit("\x00\x00\x00\x01", 4);
    unit += char(type << 1);
    unit += char(0x01);
    unit += QByteArray(bytes, fill);
    return unit;
}

constexpr int PictureBytes = 100000; // 20 Mbit/s at 25 a second

QByteArray picture(int index, bool setsInEveryKey)
{
    if (index % 25 == 0) {
        const QByteArray sets = index == 0 || setsInEveryKey
                                    ? nal(32, 22, 0x11) + nal(33, 40, 0x22) + nal(34, 8, 0x33)
                                    : QByteArray();
        return nal(35, 1, 0x50) + sets + nal(19, PictureBytes - 100, 0x66);
    }
    return nal(35, 1, 0x50) + nal(1, PictureBytes - 10, 0x77);
}

// NAL unit type of an RTP packet's payload (of the unit a fragment carries).
int nalTypeOf(const uint8_t *rtp, size_t length)
{
    if (length < 15) {
        return -1;
    }
    const int type = (rtp[12] >> 1) & 0x3F;
    return type == 49 ? rtp[14] & 0x3F : type;
}

void BM_SkippedReader(benchmark::State &state)
{
    const bool setsInEveryKey = state.range(0) != 0;
    rtspbench::Server server(pool(), 600000);
    if (!server.port) {
        state.SkipWithError("the server did not start");
        return;
    }
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread feeding([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; !stop.load(); ++i) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * i));
                server.generator->writePacket(picture(i, setsInEveryKey), quint32(i) * 3600u, i % 25 == 0);
            }
        });
        rtspbench::Reader reader;
        if (!rtspbench::handshake(reader, server.port, "/live")) {
            stop = true;
            feeding.join();
            state.SkipWithError("the reader could not play");
            return;
        }
        // Every packet read: its sequence number and NAL unit type, and the
        // time it was read.
        struct Packet
        {
            uint16_t seq;
            int type;
            int64_t at;
        };
        std::vector<Packet> packets;
        const auto readFor = [&](int ms) {
            const int64_t end = nowMs() + ms;
            while (nowMs() < end) {
                pollfd p{reader.fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) {
                    continue;
                }
                for (;;) {
                    const ssize_t n = ::read(reader.fd, reader.buffer.data() + reader.used,
                                             reader.buffer.size() - reader.used);
                    if (n <= 0) {
                        break;
                    }
                    reader.used += size_t(n);
                    size_t pos = 0;
                    while (reader.used - pos >= 4) {
                        const uint8_t *f = reader.buffer.data() + pos;
                        if (f[0] != '$') {
                            const void *end = memmem(f, reader.used - pos, "\r\n\r\n", 4);
                            if (!end) {
                                break;
                            }
                            pos = size_t(static_cast<const uint8_t *>(end) - reader.buffer.data()) + 4;
                            continue;
                        }
                        const size_t length = size_t(f[2]) << 8 | f[3];
                        if (reader.used - pos < 4 + length) {
                            break;
                        }
                        if (f[1] == 0 && length >= 12) {
                            const uint8_t *rtp = f + 4;
                            packets.push_back(
                                {uint16_t(rtp[2] << 8 | rtp[3]), nalTypeOf(rtp, length), nowMs()});
                        }
                        pos += 4 + length;
                    }
                    memmove(reader.buffer.data(), reader.buffer.data() + pos, reader.used - pos);
                    reader.used -= pos;
                }
            }
        };
        readFor(3000);
        const size_t before = packets.size();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const int64_t resumed = nowMs();
        readFor(5000);
        stop = true;
        feeding.join();

        // The first gap in the sequence numbers after the reader stopped.
        size_t gap = 0;
        for (size_t i = std::max<size_t>(before, 1); i < packets.size() && !gap; ++i) {
            if (uint16_t(packets[i - 1].seq + 1) != packets[i].seq) {
                gap = i;
            }
        }
        state.counters["packets_before"] = double(before);
        state.counters["packets_after"] = double(packets.size() - before);
        state.counters["gap_seen"] = gap ? 1 : 0;
        if (gap) {
            state.counters["skipped_packets"] = double(uint16_t(packets[gap].seq - packets[gap - 1].seq - 1));
            state.counters["first_nal"] = packets[gap].type;
            // The NAL unit types of the first packets after the gap (a
            // delimiter, 35, aside): VPS, SPS, PPS and the key slice first.
            std::vector<int> types;
            for (size_t i = gap; i < packets.size() && types.size() < 6; ++i) {
                state.counters["t" + std::to_string(i - gap)] = packets[i].type;
                if (packets[i].type != 35) {
                    types.push_back(packets[i].type);
                }
            }
            state.counters["key_first"] =
                types.size() >= 4 && types[0] == 32 && types[1] == 33 && types[2] == 34 && types[3] == 19 ? 1
                                                                                                          : 0;
            state.counters["resume_ms"] = double(packets[gap].at - resumed);
        }
    }
    state.SetLabel(setsInEveryKey ? "skipped_reader/20Mbit/sets_in_every_key"
                                  : "skipped_reader/20Mbit/sets_only_at_start");
}
BENCHMARK(BM_SkippedReader)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// ---- line_churn --------------------------------------------------------------

std::atomic<long> g_warnings{0};
std::atomic<long> g_infos{0};
std::atomic<long> g_malformed{0};
std::mutex g_firstLinesLock;
std::vector<std::string> g_firstLines;

void countingHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        g_warnings.fetch_add(1);
    } else if (type == QtInfoMsg) {
        g_infos.fetch_add(1);
    } else {
        return;
    }
    if (text.contains(QStringLiteral("malformed"))) {
        g_malformed.fetch_add(1);
    }
    std::lock_guard<std::mutex> lock(g_firstLinesLock);
    if (g_firstLines.size() < 40) {
        g_firstLines.push_back(text.toStdString());
    }
}

void BM_LongLineChurn(benchmark::State &state)
{
    rtspbench::Server server(pool());
    if (!server.port) {
        state.SkipWithError("the server did not start");
        return;
    }
    const std::string line(1024 * 1024, 'A');
    for (auto _ : state) {
        g_warnings = 0;
        g_infos = 0;
        g_malformed = 0;
        g_firstLines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(countingHandler);
        std::atomic<bool> stop{false};
        std::atomic<long> connections{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 32; ++c) {
            clients.emplace_back([&, c] {
                while (!stop.load()) {
                    const int fd = rtspbench::connectLoopback(server.port, 0, 0x7F000002u + uint32_t(c % 8));
                    if (fd < 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        continue;
                    }
                    connections.fetch_add(1);
                    timeval wait{2, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
                    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                    size_t at = 0;
                    while (at < line.size()) {
                        const ssize_t n = ::send(fd, line.data() + at, line.size() - at, MSG_NOSIGNAL);
                        if (n <= 0) {
                            break;
                        }
                        at += size_t(n);
                    }
                    char buffer[4096];
                    while (::read(fd, buffer, sizeof buffer) > 0) {
                    }
                    ::close(fd);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(30));
        stop = true;
        for (std::thread &t : clients) {
            t.join();
        }
        // The summaries of the episodes come once they are quiet (5 s).
        std::this_thread::sleep_for(std::chrono::seconds(7));
        qInstallMessageHandler(previous);
        state.counters["warning_lines"] = double(g_warnings.load());
        state.counters["info_lines"] = double(g_infos.load());
        state.counters["malformed_lines"] = double(g_malformed.load());
        state.counters["connections"] = double(connections.load());
        std::lock_guard<std::mutex> lock(g_firstLinesLock);
        for (const std::string &l : g_firstLines) {
            std::fprintf(stderr, "  logged: %s\n", l.c_str());
        }
    }
    state.SetLabel("line_churn/1MB/32_clients/8_hosts");
}
BENCHMARK(BM_LongLineChurn)->Iterations(1)->Unit(benchmark::kSecond);

// ---- ffmpeg70 ----------------------------------------------------------------

void BM_SeventyFfmpegReaders(benchmark::State &state)
{
    // arg 1: parameter sets before every key frame; 0: only before the first
    // of the clip (the server then puts the last ones in front of the others).
    const bool repeatHeaders = state.range(0) != 0;
    QTemporaryDir dir;
    const QString clipPath = dir.path() + "/clip.hevc";
    QProcess make;
    make.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v",
                          "100", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                          "keyint=25:min-keyint=25:scenecut=0:repeat-headers=1:aud=1:log-level=error", "-f",
                          "hevc", clipPath});
    if (!make.waitForFinished(60000) || make.exitCode() != 0) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    QFile file(clipPath);
    file.open(QIODevice::ReadOnly);
    const QByteArray stream = file.readAll();
    const QByteArray aud("\x00\x00\x00\x01\x46\x01", 6);
    std::vector<QByteArray> units;
    std::vector<bool> keys;
    for (int start = stream.indexOf(aud); start >= 0;) {
        const int next = stream.indexOf(aud, start + 1);
        units.push_back(stream.mid(start, next < 0 ? -1 : next - start));
        // A key frame: an IDR or CRA slice (types 19 to 21).
        bool key = false;
        for (int at = units.back().indexOf(QByteArray("\x00\x00\x01", 3)); at >= 0 && !key;
             at = units.back().indexOf(QByteArray("\x00\x00\x01", 3), at + 3)) {
            const int type = (uchar(units.back().at(at + 3)) >> 1) & 0x3F;
            key = type >= 16 && type <= 21;
        }
        keys.push_back(key);
        if (!repeatHeaders && units.size() > 1) {
            // The parameter sets of the first key frame only: the others
            // lose theirs (VPS, SPS, PPS).
            QByteArray kept;
            const QByteArray &unit = units.back();
            const QByteArray code("\x00\x00\x01", 3);
            // Each NAL unit from its start code (a fourth zero byte before
            // it belongs to it) to the next.
            const auto begin = [&unit](int at) { return at > 0 && unit.at(at - 1) == 0 ? at - 1 : at; };
            int at = unit.indexOf(code);
            while (at >= 0) {
                const int next = unit.indexOf(code, at + 3);
                const int type = (uchar(unit.at(at + 3)) >> 1) & 0x3F;
                if (type < 32 || type > 34) {
                    kept += unit.mid(begin(at), next < 0 ? -1 : begin(next) - begin(at));
                }
                at = next;
            }
            units.back() = kept;
        }
        start = next;
    }
    rtspbench::Server server(pool(), 600000);
    if (!server.port || units.empty()) {
        state.SkipWithError("the server did not start or the clip is empty");
        return;
    }
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread feeding([&] {
            const auto start = std::chrono::steady_clock::now();
            for (size_t i = 0; !stop.load(); ++i) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * i));
                const size_t k = i % units.size();
                server.generator->writePacket(units[k], quint32(i) * 3600u, keys[k]);
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port) + "/live";
        constexpr int Readers = 70;
        std::vector<int> frames(Readers, 0);
        std::vector<int> status(Readers, -1);
        std::vector<std::string> errors(Readers);
        std::vector<std::thread> readers;
        for (int i = 0; i < Readers; ++i) {
            readers.emplace_back([&, i] {
                const std::string err = dir.path().toStdString() + "/err" + std::to_string(i);
                const std::string command = "timeout 90 ffmpeg -nostdin -v error -rtsp_transport " +
                                            std::string(i < 50 ? "tcp" : "udp") + " -i " + url +
                                            " -t 20 -map 0:v -f framemd5 - 2>" + err;
                FILE *out = ::popen(command.c_str(), "r");
                if (!out) {
                    return;
                }
                char line[512];
                while (std::fgets(line, sizeof line, out)) {
                    if (line[0] != '#') {
                        ++frames[size_t(i)];
                    }
                }
                status[size_t(i)] = ::pclose(out);
                QFile e(QString::fromStdString(err));
                e.open(QIODevice::ReadOnly);
                errors[size_t(i)] = e.readAll().trimmed().toStdString();
            });
        }
        for (std::thread &t : readers) {
            t.join();
        }
        stop = true;
        feeding.join();
        int clean = 0;
        int framesMin = 1 << 30;
        for (int i = 0; i < Readers; ++i) {
            const bool ok = status[size_t(i)] == 0 && errors[size_t(i)].empty() && frames[size_t(i)] >= 400;
            clean += ok;
            framesMin = std::min(framesMin, frames[size_t(i)]);
            if (!ok) {
                std::fprintf(stderr, "  reader %d (%s): status %d, %d frames, stderr: %s\n", i,
                             i < 50 ? "tcp" : "udp", status[size_t(i)], frames[size_t(i)],
                             errors[size_t(i)].substr(0, 300).c_str());
            }
        }
        state.counters["readers_clean"] = clean;
        state.counters["readers_failed"] = Readers - clean;
        state.counters["frames_min"] = framesMin;
        state.counters["key_frames_in_clip"] = double(std::count(keys.begin(), keys.end(), true));
    }
    state.SetLabel(repeatHeaders ? "ffmpeg70/50_tcp/20_udp/one_host/sets_every_key"
                                 : "ffmpeg70/50_tcp/20_udp/one_host/sets_once");
}
BENCHMARK(BM_SeventyFfmpegReaders)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
