// Messages per second of the MAVLink stream unpacker on a ground station's
// mixed stream, cut into the 4096-byte reads of a TCP connection. "core" is
// the frame reader alone; "unpacker" adds the interceptor (a QVariant per
// message and the continuation); "pack" is the way back into bytes that
// every forwarded message takes. "falseStarts" is the worst a station can
// send the unpacker: every other byte a start byte whose frame (an id the
// table lacks, the longest length) only its checksum disproves, 263 bytes
// on, after which reading resumes at the byte after that start.
#include "MavlinkTCPStreamUnpacker.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

// Roughly a telemetry mix: ids with their table lengths; some MAVLink 1,
// some signed.
QByteArray makeStream(int messages, std::vector<mavlink_message_t> *out = nullptr)
{
    const uint32_t ids[] = {
        MAVLINK_MSG_ID_HEARTBEAT,    MAVLINK_MSG_ID_ATTITUDE,   MAVLINK_MSG_ID_GLOBAL_POSITION_INT,
        MAVLINK_MSG_ID_SYS_STATUS,   MAVLINK_MSG_ID_VFR_HUD,    MAVLINK_MSG_ID_STATUSTEXT,
        MAVLINK_MSG_ID_COMMAND_LONG, MAVLINK_MSG_ID_GPS_RAW_INT};
    std::mt19937 random(7);
    QByteArray stream;
    uint8_t frame[MAVLINK_MAX_PACKET_LEN];
    for (int i = 0; i < messages; ++i) {
        const mavlink_msg_entry_t *e = mavlink_get_msg_entry(ids[i % 8]);
        mavlink_message_t m{};
        m.magic = (i % 5 == 0) ? MAVLINK_STX_V1 : MAVLINK_STX_V2;
        m.msgid = e->msgid;
        m.len = e->max_len;
        m.seq = uint8_t(i);
        m.sysid = 1;
        m.compid = 1;
        for (int b = 0; b < m.len; ++b) {
            m.payload[b] = uint8_t(random());
        }
        mavlink_msg_finalize(&m);
        if (i % 7 == 3 && m.magic == MAVLINK_STX_V2) {
            // Signed: the flag is part of what the checksum covers.
            m.incompat_flags = MAVLINK_IFLAG_SIGNED;
            std::memset(m.signature, 0x5A, sizeof m.signature);
            m.checksum = mavlink_msg_compute_checksum(&m);
        }
        stream.append(reinterpret_cast<const char *>(frame), mavlink_msg_to_send_buffer(frame, &m));
        if (out) {
            out->push_back(m);
        }
    }
    return stream;
}

QList<QByteArray> reads(const QByteArray &stream)
{
    QList<QByteArray> chunks;
    for (int at = 0; at < stream.size(); at += 4096) {
        chunks.append(stream.mid(at, 4096));
    }
    return chunks;
}

// One connection's unpacker over the reads; the messages it passed on.
int64_t unpack(const QList<QByteArray> &chunks)
{
    int64_t messages = 0;
    MavlinkTCPStreamUnpacker unpacker;
    for (const QByteArray &chunk : chunks) {
        auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
            nullptr, chunk, DataStreamInterceptionMethod::Read,
            [&messages](const std::shared_ptr<DataStreamInterceptionMethod> &m) {
                benchmark::DoNotOptimize(m->message());
                ++messages;
            });
        unpacker.intercept(method);
    }
    return messages;
}

constexpr int kMessages = 10000;

void core(benchmark::State &state)
{
    const QByteArray stream = makeStream(kMessages);
    int64_t messages = 0;
    for (auto _ : state) {
        mavlink_message_t rx{};
        mavlink_status_t status{};
        mavlink_message_t out;
        for (char c : stream) {
            messages += mavlink_parse_char(&rx, &status, uint8_t(c), &out) == MAVLINK_FRAMING_OK;
        }
        benchmark::DoNotOptimize(out);
    }
    if (messages != int64_t(state.iterations()) * kMessages) {
        state.SkipWithError("messages lost");
    }
    state.SetItemsProcessed(messages);
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
}
BENCHMARK(core);

void unpacker(benchmark::State &state)
{
    const QByteArray stream = makeStream(kMessages);
    const QList<QByteArray> chunks = reads(stream);
    int64_t messages = 0;
    for (auto _ : state) {
        messages += unpack(chunks);
    }
    if (messages != int64_t(state.iterations()) * kMessages) {
        state.SkipWithError("messages lost");
    }
    state.SetItemsProcessed(messages);
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
}
BENCHMARK(unpacker);

void falseStarts(benchmark::State &state)
{
    QByteArray stream;
    for (int i = 0; i < 1 << 16; ++i) {
        stream.append("\xFE\xFF", 2);
    }
    const QList<QByteArray> chunks = reads(stream);
    int64_t messages = 0;
    for (auto _ : state) {
        messages += unpack(chunks);
    }
    if (messages != 0) {
        state.SkipWithError("a message out of nothing");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
}
BENCHMARK(falseStarts);

void pack(benchmark::State &state)
{
    std::vector<mavlink_message_t> messages;
    const QByteArray stream = makeStream(kMessages, &messages);
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const mavlink_message_t &m : messages) {
            bytes += MavlinkTCPStreamUnpacker::pack(m).size();
        }
    }
    if (bytes != int64_t(state.iterations()) * stream.size()) {
        state.SkipWithError("packed bytes differ from the stream");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMessages);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(pack);

} // namespace

BENCHMARK_MAIN();
