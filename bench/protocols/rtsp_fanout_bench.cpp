// One 8 Mbit/s H.265 channel served by the RTSP server to 1, 10 and 50
// readers over TCP (interleaved), in real time.
//
// The server runs as in the program: the server in an I/O thread, the
// connections spread over pool threads (one per hardware thread), the
// shared packetiser in a thread of its own; the frames are handed to the
// generator from the main thread every 40 ms. The readers are plain
// non-blocking sockets read by four threads with poll(), outside Qt.
//
// Figures per run:
//   cpu_core_pct      CPU of the program (process CPU less the reading
//                     threads') as a share of one core
//   cpu_per_reader    the same divided by the readers
//   delay_p50/p99_us  from handing a frame to the generator until a reader
//                     has read the frame's last packet (marker bit)
//   frames_ok         frames every reader received whole, as a share of the
//                     frames sent (checks that the readers got the stream)
#include "rtsp_bench_server.h"
#include "rtsp_readers.h"
#include "rtsp_stream.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using rtspbench::frame;
using rtspbench::FramesPerSecond;
using rtspbench::FrameTicks;
using rtspbench::GopFrames;
using rtspbench::processCpuNs;

constexpr int RunSeconds = 6;
constexpr int WarmUpFrames = FramesPerSecond; // the first second: players join at a key frame
constexpr size_t ReadingThreads = 4;

void BM_RtspFanOut(benchmark::State &state)
{
    const int readers = int(state.range(0));
    const int pool = int(std::max(1u, std::thread::hardware_concurrency()));
    rtspbench::Server server(pool, 600000);
    if (!server.port) {
        state.SkipWithError("the server did not start");
        return;
    }
    const int total = FramesPerSecond * RunSeconds;
    std::vector<QByteArray> frames;
    for (int i = 0; i < GopFrames; ++i) {
        frames.push_back(frame(i));
    }

    for (auto _ : state) {
        std::vector<std::atomic<int64_t>> sent(size_t(total + 1));
        std::vector<rtspbench::Reader> list(static_cast<size_t>(readers));
        for (rtspbench::Reader &r : list) {
            if (!rtspbench::handshake(r, server.port, "/live")) {
                state.SkipWithError("a reader could not start playing");
                return;
            }
        }
        // Per reader: the frames' delays (read by the reading thread only).
        std::vector<std::vector<int64_t>> delays(list.size());
        rtspbench::Reading reading(list, ReadingThreads, [&](size_t reader, uint32_t ts, int64_t at) {
            const size_t index = ts / FrameTicks;
            if (index < sent.size() && index >= size_t(WarmUpFrames)) {
                const int64_t t = sent[index].load(std::memory_order_acquire);
                if (t > 0) {
                    delays[reader].push_back(at - t);
                }
            }
        });

        const int64_t cpu0 = processCpuNs();
        const int64_t start = rtspbench::nowNs();
        for (int i = 0; i < total; ++i) {
            const int64_t due = start + int64_t(i) * 1000000000 / FramesPerSecond;
            std::this_thread::sleep_until(
                std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
            sent[size_t(i)].store(rtspbench::nowNs(), std::memory_order_release);
            server.generator->writePacket(frames[size_t(i % GopFrames)], quint32(i) * FrameTicks,
                                          i % GopFrames == 0);
        }
        // Let the last frame arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int64_t wall = rtspbench::nowNs() - start;
        const int64_t cpu = processCpuNs() - cpu0 - reading.stop();

        std::vector<int64_t> all;
        int wholeMin = total;
        for (const std::vector<int64_t> &d : delays) {
            all.insert(all.end(), d.begin(), d.end());
            wholeMin = std::min(wholeMin, int(d.size()));
        }
        std::sort(all.begin(), all.end());
        const auto quantile = [&](double q) {
            return all.empty() ? 0.0 : double(all[size_t(q * double(all.size() - 1))]) / 1000.0;
        };
        const double corePct = 100.0 * double(cpu) / double(wall);
        state.counters["readers"] = readers;
        state.counters["cpu_core_pct"] = corePct;
        state.counters["cpu_per_reader"] = corePct / readers;
        state.counters["delay_p50_us"] = quantile(0.50);
        state.counters["delay_p99_us"] = quantile(0.99);
        state.counters["frames_ok"] = double(wholeMin) / double(total - WarmUpFrames);
        state.SetIterationTime(double(wall) / 1e9);
    }
}

BENCHMARK(BM_RtspFanOut)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
