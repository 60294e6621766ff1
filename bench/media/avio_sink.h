#pragma once
// The sink that both sides of a muxer or packer benchmark write into: an
// AVIOContext with the buffer that libavformat's muxers write through, and a
// write callback that counts what leaves the buffer. libavformat's side gets
// the context as its pb; our side hands every finished packet to write(),
// which is avio_write, so both copy every output byte once into the same
// kind of buffer. In the checking pass (keep()), the callback also keeps the
// bytes, one entry per callback, for the benchmark to judge.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

class AvioSink
{
public:
    // bufferSize: the AVIO buffer (libavformat's own default is 32 KiB);
    // maxPacketSize: nonzero makes every flush one packet, as RTP needs.
    explicit AvioSink(int bufferSize = 32768, int maxPacketSize = 0)
    {
        auto *buffer = static_cast<unsigned char *>(av_malloc(size_t(bufferSize)));
        m_pb = avio_alloc_context(buffer, bufferSize, 1, this, nullptr, &AvioSink::writePacket, nullptr);
        m_pb->max_packet_size = maxPacketSize;
        m_pb->seekable = 0;
    }
    ~AvioSink()
    {
        av_freep(&m_pb->buffer);
        avio_context_free(&m_pb);
    }
    AvioSink(const AvioSink &) = delete;
    AvioSink &operator=(const AvioSink &) = delete;

    AVIOContext *context() { return m_pb; }
    void write(const void *data, size_t bytes)
    {
        avio_write(m_pb, static_cast<const unsigned char *>(data), int(bytes));
    }
    void flush() { avio_flush(m_pb); }

    // Starts a new run: counts to zero; with keep, the bytes are kept too.
    void reset(bool keep = false)
    {
        bytes = 0;
        flushes = 0;
        m_keep = keep;
        kept.clear();
    }

    int64_t bytes = 0;   // bytes that left the buffer in this run
    int64_t flushes = 0; // write callbacks in this run
    std::vector<std::string> kept;

private:
    static int writePacket(void *opaque, uint8_t *data, int size)
    {
        auto *s = static_cast<AvioSink *>(opaque);
        s->bytes += size;
        s->flushes++;
        if (s->m_keep) {
            s->kept.emplace_back(reinterpret_cast<const char *>(data), size_t(size));
        }
        return size;
    }

    AVIOContext *m_pb = nullptr;
    bool m_keep = false;
};

// The checking pass, then the timed passes: `work` (one whole run into the
// sink; false when a call failed) runs once with the sink keeping its
// output, which `check` must accept; then every timed pass must succeed and
// write as many bytes. False, with the benchmark's error set, otherwise.
template<typename Work, typename Check>
bool timeChecked(benchmark::State &state, AvioSink &sink, Work work, Check check)
{
    sink.reset(true);
    if (!work() || !check(sink.kept)) {
        state.SkipWithError("the output of the checking pass is wrong");
        return false;
    }
    const int64_t expected = sink.bytes;
    bool ok = true;
    for (auto _ : state) {
        sink.reset();
        ok = work() && sink.bytes == expected && ok;
    }
    if (!ok) {
        state.SkipWithError("a timed pass failed or wrote other bytes");
    }
    return ok;
}
