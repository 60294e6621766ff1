// Drives the TS or PS muxer with a byte-coded run of stream additions and
// inputs (any type, extra data, flags, timestamps, sizes, failing callbacks)
// and checks the shape of everything written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "psmux.h"
#include "tsmux.h"

namespace {

struct Reader
{
    const uint8_t *p;
    size_t n;
    uint8_t u8() { return n ? (n--, *p++) : 0; }
    uint16_t u16() { return uint16_t(u8() << 8 | u8()); }
    int64_t i64()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++) {
            v = v << 8 | u8();
        }
        return int64_t(v);
    }
};

// The muxers take one buffer at a time from alloc and give it back right
// after its write (the TS muxer one per 188-byte packet). The sink keeps one
// block of exactly the size last asked for and lends it out again, poisoned
// while it is not lent, so that a write past the buffer or a use after its
// release is still caught, without a malloc per packet.
struct Sink
{
    int failAlloc = 0; // fail the n-th alloc from now, 0 never
    int failWrite = 0;
    size_t allocated = 0;
    int outstanding = 0;
    uint8_t *block = nullptr;
    size_t blockSize = 0;

    ~Sink() { drop(); }
    void drop()
    {
        if (block) {
            ASAN_UNPOISON_MEMORY_REGION(block, blockSize);
            std::free(block);
            block = nullptr;
        }
    }
};

void *alloc(void *param, size_t bytes)
{
    auto *s = static_cast<Sink *>(param);
    if (s->failAlloc && --s->failAlloc == 0) {
        return nullptr;
    }
    if (s->outstanding != 0) {
        __builtin_trap(); // one buffer at a time
    }
    if (s->block && s->blockSize != bytes) {
        s->drop();
    }
    if (!s->block) {
        s->block = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
        s->blockSize = bytes;
    }
    ASAN_UNPOISON_MEMORY_REGION(s->block, bytes);
    s->allocated = bytes;
    s->outstanding++;
    return s->block;
}

void release(void *param, void *buffer)
{
    auto *s = static_cast<Sink *>(param);
    if (buffer != s->block || s->outstanding != 1) {
        __builtin_trap();
    }
    s->outstanding--;
    ASAN_POISON_MEMORY_REGION(s->block, s->blockSize);
}

int check(Sink *s, bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
    return s->failWrite && --s->failWrite == 0 ? 1 : 0;
}

int writeTs(void *param, const void *buffer, size_t bytes)
{
    const auto *p = static_cast<const uint8_t *>(buffer);
    bool ok = bytes == TSMUX_PACKET_SIZE && p[0] == 0x47 && (p[3] & 0x10);
    if (ok && (p[3] & 0x20)) {
        ok = p[4] <= 183;
    }
    return check(static_cast<Sink *>(param), ok);
}

// Walks the unit's start codes: pack header, system header, map, PES.
int writePs(void *param, int, const void *buffer, size_t bytes)
{
    auto *s = static_cast<Sink *>(param);
    const auto *p = static_cast<const uint8_t *>(buffer);
    bool ok = bytes <= s->allocated && bytes >= 14 && p[3] == 0xBA;
    size_t pos = 14;
    while (ok && pos < bytes) {
        ok = pos + 6 <= bytes && p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 1;
        if (ok) {
            pos += 6 + (size_t(p[pos + 4]) << 8 | p[pos + 5]);
        }
    }
    return check(s, ok && pos == bytes);
}

// Frame bytes for every input: the muxers copy them and never look inside,
// so one pattern, made once, serves every size (up to three times 65535).
// A frame is the tail of the block, so that a read past its end lands in
// the allocator's red zone.
const uint8_t *payloadEnd()
{
    constexpr size_t size = 3 * 65535;
    static const uint8_t *const block = [] {
        auto *b = static_cast<uint8_t *>(std::malloc(size));
        for (size_t i = 0; i < size; i++) {
            b[i] = uint8_t(i * 31);
        }
        return b;
    }();
    return block + size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader r{data, size};
    Sink sink;
    const bool ts = r.u8() & 1;
    tsmux_handler th{&alloc, &release, &writeTs};
    psmux_handler ph{&alloc, &release, &writePs};
    tsmux_t *tmux = ts ? tsmux_create(&th, &sink) : nullptr;
    psmux_t *pmux = ts ? nullptr : psmux_create(&ph, &sink);
    std::vector<int> ids;
    std::vector<uint8_t> buf;
    for (int ops = 0; r.n && ops < 64; ops++) {
        switch (r.u8() % 4) {
        case 0: {
            int type = r.u8();
            size_t extra = r.u8() % 40;
            buf.assign(extra, r.u8());
            int id = ts ? tsmux_add_stream(tmux, type, buf.data(), extra)
                        : psmux_add_stream(pmux, type, buf.data(), extra);
            if (id >= 0) {
                ids.push_back(id);
            }
            break;
        }
        case 1:
        case 2: {
            uint8_t pick = r.u8();
            int id = ids.empty() || pick == 0xFF ? pick : ids[pick % ids.size()];
            int flags = r.u16();
            uint8_t which = r.u8();
            int64_t pts = which & 1 ? MPEGMUX_NOPTS : r.i64();
            int64_t dts = which & 2 ? MPEGMUX_NOPTS : (which & 4 ? pts : r.i64());
            const size_t bytes = size_t(r.u16()) * (which & 8 ? 3 : 1);
            const uint8_t *frame = payloadEnd() - bytes;
            if (ts) {
                tsmux_input(tmux, id, flags, pts, dts, frame, bytes);
            } else {
                psmux_input(pmux, id, flags, pts, dts, frame, bytes);
            }
            break;
        }
        default:
            sink.failAlloc = r.u8() % 8;
            sink.failWrite = r.u8() % 8;
            break;
        }
    }
    tsmux_destroy(tmux);
    psmux_destroy(pmux);
    if (sink.outstanding) {
        __builtin_trap();
    }
    return 0;
}
