// What loss on the cloud's datagram path costs a device's MAVLink after the
// packet sequencer: how many of the packets sent are passed on, and how late.
// One sender, a packet every 1000 / rate ms, numbered as a device does; the
// sequencer runs on a clock of the benchmark's (1 ms steps), so its waits
// and figures are those of the packets' own time, not of the machine.
//
//   BM_BurstLoss/gap/rate   10 packets, `gap` packets lost, then 300
//   BM_SteadyLoss/pct/rate  3000 packets, each lost with pct % (fixed seed)
//   BM_Restart/after/rate   a component that sends only HEARTBEATs restarts
//                           after `after` packets (5 s later) and repeats
//                           its bytes number for number; nothing is lost on
//                           the way, so every packet should pass (sent,
//                           arrived, passed and lost_after_pct only)
//   BM_Cost/copies          what the sequencer costs per packet (ns per
//                           packet in the time column, and items_per_second):
//                           one sender's packets in order as fast as they
//                           come, stamped on the bench's clock at 10,000 a
//                           second (their bytes come round every 6.5 s, so
//                           none is a copy of an earlier one), and with
//                           `copies` 1 each packet again 300 packets later
//                           (a copy whose number has come round; checked
//                           against the sender's recent packets, dropped)
//   BM_CostAt/rate/copy_ms  the same per packet of a device that sends
//                           `rate` packets a second, 4 s over and over,
//                           each in a cloud datagram of its own stamped
//                           when the cloud sent it, a fifth of them again
//                           `copy_ms` later (0: no copies), on
//                           the bench's clock, once the sender's first 4 s
//                           are through: ns_per_packet (each packet and
//                           copy handed in), passed_pct (of those sent in
//                           the last 4 s; 100 expected) and
//                           copy_bytes_per_sender (what the copy check
//                           holds)
//
// Per run:
//   sent, arrived     packets the device sent, packets that reached the
//                     sequencer
//   passed            packets passed on
//   passed_pct        passed of sent, in %
//   lost_after_pct    packets that arrived but were not passed on, in % of
//                     those that arrived
//   delay_p50_ms, delay_p90_ms, delay_max_ms
//                     from a packet's arrival to its passing on
//   out_of_order      packets passed on behind a later one (0 expected)
#include "MavlinkPacketSequencer.h"

#include <QCoreApplication>
#include <QtEndian>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

const QByteArray Cid = QByteArrayLiteral("T-BENCH-SEQUENCER-01");

// A MAVLink 2 HEARTBEAT from 1/1 numbered `sequence`; its payload carries
// the packet's index, so that the bench knows it again.
QByteArray packet(int index)
{
    QByteArray p("\xFD\x09\x00\x00", 4);
    p += char(index & 0xFF);
    p += QByteArray("\x01\x01\x00\x00\x00", 5);
    char payload[9] = {};
    qToLittleEndian<qint32>(index, payload);
    p += QByteArray(payload, 9);
    p += QByteArray(2, '\0');
    return p;
}

int indexOf(const QByteArray &p)
{
    return qFromLittleEndian<qint32>(p.constData() + 10);
}

struct Figures
{
    int sent = 0;
    int arrived = 0;
    int passed = 0;
    int outOfOrder = 0;
    std::vector<qint64> delays;
};

// `lost[i]`: packet i never reaches the sequencer.
Figures run(const std::vector<bool> &lost, int rateHz)
{
    qint64 clock = 0;
    MavlinkPacketSequencer sequencer;
    sequencer.setGate([](const QByteArray &) { return true; });
    sequencer.setClock([&clock] { return clock; });
    Figures f;
    f.sent = int(lost.size());
    std::vector<qint64> arrival(lost.size(), -1);
    int last = -1;
    QObject::connect(&sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
                     [&](const QByteArray &, const QByteArray &data) {
                         const int i = indexOf(data);
                         ++f.passed;
                         f.delays.push_back(clock - arrival[size_t(i)]);
                         f.outOfOrder += i < last;
                         last = std::max(last, i);
                     });
    const auto sentAt = [rateHz](int i) { return qint64(i) * 1000 / rateHz; };
    const qint64 end = sentAt(f.sent) + 5000;
    int next = 0;
    for (clock = 0; clock <= end; ++clock) {
        sequencer.releaseOverdue();
        for (; next < f.sent && sentAt(next) <= clock; ++next) {
            if (!lost[size_t(next)]) {
                ++f.arrived;
                arrival[size_t(next)] = clock;
                sequencer.recvMavlinkPacket(Cid, packet(next));
            }
        }
    }
    return f;
}

qint64 percentile(std::vector<qint64> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void report(benchmark::State &state, const Figures &f)
{
    state.counters["sent"] = f.sent;
    state.counters["arrived"] = f.arrived;
    state.counters["passed"] = f.passed;
    state.counters["passed_pct"] = 100.0 * f.passed / f.sent;
    state.counters["lost_after_pct"] = 100.0 * (f.arrived - f.passed) / f.arrived;
    state.counters["delay_p50_ms"] = double(percentile(f.delays, 0.5));
    state.counters["delay_p90_ms"] = double(percentile(f.delays, 0.9));
    state.counters["delay_max_ms"] = double(percentile(f.delays, 1.0));
    state.counters["out_of_order"] = f.outOfOrder;
}

void BM_BurstLoss(benchmark::State &state)
{
    const int gap = int(state.range(0));
    std::vector<bool> lost(size_t(10 + gap + 300), false);
    std::fill(lost.begin() + 10, lost.begin() + 10 + gap, true);
    Figures f;
    for (auto _ : state) {
        f = run(lost, int(state.range(1)));
    }
    report(state, f);
}

void BM_SteadyLoss(benchmark::State &state)
{
    std::mt19937 random(1);
    std::bernoulli_distribution loss(double(state.range(0)) / 100.0);
    std::vector<bool> lost(3000);
    for (size_t i = 0; i < lost.size(); ++i) {
        lost[i] = loss(random);
    }
    Figures f;
    for (auto _ : state) {
        f = run(lost, int(state.range(1)));
    }
    report(state, f);
}

void BM_Restart(benchmark::State &state)
{
    const int after = int(state.range(0));
    const qint64 stepMs = 1000 / state.range(1);
    Figures f;
    for (auto _ : state) {
        qint64 clock = 0;
        MavlinkPacketSequencer sequencer;
        sequencer.setGate([](const QByteArray &) { return true; });
        sequencer.setClock([&clock] { return clock; });
        f = Figures();
        QObject::connect(&sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
                         [&f](const QByteArray &, const QByteArray &) { ++f.passed; });
        // Each run sends after + 20 packets: the restarted count goes past
        // where the first one stopped.
        for (const int count : {after, after + 20}) {
            for (int i = 0; i < count; ++i) {
                clock += stepMs;
                sequencer.releaseOverdue();
                // Bytes that follow from the number alone.
                sequencer.recvMavlinkPacket(Cid, packet(i & 0xFF));
                ++f.sent;
            }
            clock += 5000;
        }
        sequencer.releaseOverdue();
        f.arrived = f.sent;
    }
    state.counters["sent"] = f.sent;
    state.counters["arrived"] = f.arrived;
    state.counters["passed"] = f.passed;
    state.counters["lost_after_pct"] = 100.0 * (f.arrived - f.passed) / f.arrived;
}

void BM_Cost(benchmark::State &state)
{
    const bool copies = state.range(0) != 0;
    constexpr int Distinct = 65536;
    constexpr int CopyAfter = 300;
    constexpr int PerMs = 10;
    std::vector<QByteArray> packets;
    for (int i = 0; i < Distinct; ++i) {
        packets.push_back(packet(i));
    }
    MavlinkPacketSequencer sequencer;
    sequencer.setGate([](const QByteArray &) { return true; });
    qint64 i = 0, handed = 0;
    sequencer.setClock([&i] { return i / PerMs; });
    qint64 passed = 0;
    QObject::connect(&sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
                     [&passed](const QByteArray &, const QByteArray &) { ++passed; });
    for (auto _ : state) {
        sequencer.recvMavlinkPacket(Cid, packets[size_t(i % Distinct)]);
        ++handed;
        if (copies && i >= CopyAfter) {
            sequencer.recvMavlinkPacket(Cid, packets[size_t((i - CopyAfter) % Distinct)]);
            ++handed;
        }
        ++i;
    }
    state.SetItemsProcessed(handed);
    state.counters["passed_pct"] = 100.0 * double(passed) / double(std::max<qint64>(1, i));
}

void BM_CostAt(benchmark::State &state)
{
    const int rate = int(state.range(0));
    const int copyMs = int(state.range(1));
    // About 4 s, whole rounds of the sequence number: the next round of the
    // schedule goes on with the count.
    const int sent = 4 * rate / 256 * 256;
    // Arrivals in order: (ms, index); copies of every fifth packet.
    std::vector<std::pair<qint64, int>> arrivals;
    for (int i = 0; i < sent; ++i) {
        arrivals.emplace_back(qint64(i) * 1000 / rate, i);
        if (copyMs > 0 && i % 5 == 0) {
            arrivals.emplace_back(qint64(i) * 1000 / rate + copyMs, i);
        }
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<QByteArray> packets, datagrams;
    for (int i = 0; i < sent; ++i) {
        packets.push_back(packet(i));
        QByteArray datagram(12, '\0');
        qToBigEndian<qint32>(i, datagram.data());
        datagrams.push_back(datagram + packets.back());
    }
    // One sender, as it runs for long: the schedule again and again, its
    // first round (while the sender's memory grows) before the timing.
    qint64 clock = 0, base = 0, passed = 0;
    MavlinkPacketSequencer sequencer;
    sequencer.setGate([](const QByteArray &) { return true; });
    sequencer.setClock([&clock] { return clock; });
    QObject::connect(&sequencer, &MavlinkPacketSequencer::sendMavlinkPacket,
                     [&passed](const QByteArray &, const QByteArray &) { ++passed; });
    const auto round = [&] {
        passed = 0;
        for (const auto &[ms, i] : arrivals) {
            if (base + ms != clock) {
                clock = base + ms;
                sequencer.releaseOverdue();
            }
            // Stamped when the cloud sent it, as its copy is.
            sequencer.recvMavlinkDatagram(Cid, packets[size_t(i)], datagrams[size_t(i)],
                                          quint64(base + qint64(i) * 1000 / rate + 1));
        }
        base = clock + 1;
    };
    round();
    qint64 handed = 0;
    for (auto _ : state) {
        round();
        handed += qint64(arrivals.size());
    }
    state.SetItemsProcessed(handed);
    state.counters["ns_per_packet"] =
        benchmark::Counter(double(handed) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["passed_pct"] = 100.0 * double(passed) / double(sent);
    state.counters["copy_bytes_per_sender"] = double(sequencer.copyCheckBytes());
}

} // namespace

BENCHMARK(BM_CostAt)
    ->ArgsProduct({{1000, 2000, 4000, 10000}, {0, 700, 1500}})
    ->ArgNames({"rate", "copy_ms"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost)->Arg(0)->Arg(1)->ArgNames({"copies"})->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Restart)
    ->ArgsProduct({{10, 60, 120}, {1}})
    ->ArgNames({"after", "hz"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BurstLoss)
    ->ArgsProduct({{20, 60, 100, 127, 128, 129, 140, 200}, {20, 100}})
    ->ArgNames({"gap", "hz"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SteadyLoss)
    ->ArgsProduct({{5, 20, 30}, {20, 100}})
    ->ArgNames({"pct", "hz"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

