// H.265 RTP receive path on a 1080p, 8 Mbit/s, 25 frames/s stream: RTP
// H.265 decoding plus frame reassembly, packets per second on one core, and
// the share of one core that eight such channels need. The stream is encoded
// by ffmpeg (libx265) and packetised by ffmpeg's RTP muxer into a loopback
// UDP socket when the benchmark starts.
#include <benchmark/benchmark.h>

#include "rtpframecontroller.h"
#include "rtppacket.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kFramesPerSecond = 25;

struct Stream
{
    std::vector<QByteArray> packets;
    double packetsPerSecond = 0; // of the live stream
};

Stream capture()
{
    Stream s;
    char dir[] = "/tmp/kestrow-reassembly-bench-XXXXXX";
    if (!mkdtemp(dir))
        return s;
    const std::string es = std::string(dir) + "/clip.hevc";
    const std::string enc =
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 250 "
        "-c:v libx265 -preset ultrafast -b:v 8M -x265-params "
        "log-level=none:keyint=50:bframes=0:repeat-headers=1 -f hevc " +
        es;
    if (std::system(enc.c_str()) != 0)
        return s;

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int size = 64 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return s;
    const std::string port = std::to_string(ntohs(a.sin_port));
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string url = "rtp://127.0.0.1:" + port + "?pkt_size=1400";
        std::freopen("/dev/null", "w", stdout); // the SDP
        execlp("ffmpeg", "ffmpeg", "-v", "error", "-nostdin", "-f", "hevc", "-i", es.c_str(), "-c", "copy",
               "-f", "rtp", "-payload_type", "96", url.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Read while ffmpeg sends, until it has exited.
    char buf[65536];
    auto drain = [&] {
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n < 0)
                break;
            if (n >= 12 && (buf[1] & 0x7F) == 96)
                s.packets.emplace_back(buf, static_cast<int>(n));
        }
    };
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0)
            drain();
    }
    drain();
    ::close(fd);
    std::remove(es.c_str());
    ::rmdir(dir);
    s.packetsPerSecond = static_cast<double>(s.packets.size()) / (250 / kFramesPerSecond);
    return s;
}

// Whether the socket dropped nothing: sequence numbers run without a gap.
bool whole(const Stream &s)
{
    for (size_t i = 1; i < s.packets.size(); i++) {
        const auto seq = [&](size_t k) {
            return static_cast<uint16_t>((static_cast<uint8_t>(s.packets[k][2]) << 8) |
                                         static_cast<uint8_t>(s.packets[k][3]));
        };
        if (static_cast<uint16_t>(seq(i - 1) + 1) != seq(i))
            return false;
    }
    return !s.packets.empty();
}

const Stream &stream()
{
    static const Stream s = [] {
        Stream c = capture();
        for (int attempt = 1; attempt < 5 && !whole(c); attempt++)
            c = capture();
        if (!whole(c))
            std::fprintf(stderr, "warning: the capture lost packets\n");
        return c;
    }();
    return s;
}

void run(benchmark::State &state, const std::vector<QByteArray> &packets)
{
    const Stream &s = stream();
    if (packets.empty()) {
        state.SkipWithError("no packets (ffmpeg with libx265 missing?)");
        return;
    }
    int64_t frames = 0;
    QVector<RTPPacket> units;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A fresh receiver each pass: the same timestamps again would be late.
        H265RTPFrameController ctl;
        QObject::connect(&ctl, &RTPFrameController::frameComplete, [&](RTPFrame *f) {
            benchmark::DoNotOptimize(f->data());
            frames++;
        });
        for (const QByteArray &p : packets) {
            if (RTPH265Decoder::parse(p, &units))
                for (const RTPPacket &u : units)
                    ctl.input(u);
        }
    }
    const double total = static_cast<double>(state.iterations()) * static_cast<double>(packets.size());
    state.SetItemsProcessed(static_cast<int64_t>(total));
    state.counters["stream_pkts_per_s"] = s.packetsPerSecond;
    state.counters["frames_per_pass"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    // Share of one core (percent) that eight live channels need.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["eight_channels_core_pct"] = seconds * 8 * s.packetsPerSecond * 100 / total;
}

void BM_Reassembly(benchmark::State &state)
{
    run(state, stream().packets);
}

// Every packet has a one-in-five chance to fall one or two places behind.
void BM_ReassemblyReordered(benchmark::State &state)
{
    static const std::vector<QByteArray> reordered = [] {
        std::vector<std::pair<double, QByteArray>> keyed;
        std::mt19937 rng(7);
        const auto &in = stream().packets;
        for (size_t i = 0; i < in.size(); i++)
            keyed.emplace_back(rng() % 5 == 0 ? double(i) + 1.5 + double(rng() % 2) : double(i), in[i]);
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<QByteArray> out;
        for (auto &k : keyed)
            out.push_back(k.second);
        return out;
    }();
    run(state, reordered);
}

BENCHMARK(BM_Reassembly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReassemblyReordered)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
