// One depacketiser (chosen at build time by RTP_FUZZ_PT / RTP_FUZZ_ENCODING)
// fed a run of packets. Input: repeated [length: 2 bytes big-endian][packet].
#include "rtp-payload.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Writing the XOR of each unit to a volatile keeps the compiler from dropping the loop that reads
// its bytes.
volatile uint8_t g_sink;

void *fuzzAlloc(void *, int bytes)
{
    return bytes > 0 ? malloc(static_cast<size_t>(bytes)) : nullptr;
}

void fuzzFree(void *, void *p)
{
    free(p);
}

int fuzzUnit(void *, const void *data, int bytes, uint32_t, int flags)
{
    // The lost-packet flag is the only one a unit may carry.
    if (bytes < 0 || (flags & ~RTPPAY_FLAG_PACKET_LOST) != 0)
        abort();
    uint8_t sink = 0;
    const auto *p = static_cast<const uint8_t *>(data);
    for (int i = 0; i < bytes; i++)
        sink ^= p[i];
    g_sink = sink;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    rtppay_handler h = {fuzzAlloc, fuzzFree, fuzzUnit};
    rtppay_unpacker *u = rtppay_unpacker_create(RTP_FUZZ_PT, RTP_FUZZ_ENCODING, &h, nullptr);
    if (!u)
        abort();
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t len = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        // A length beyond the input is cut to what is left: bytes 01 00 ask for 256, but with 10
        // remaining the packet is 10 long. A length of 0 still feeds an empty packet.
        if (len > size - pos)
            len = size - pos;
        int r = rtppay_unpacker_input(u, data + pos, static_cast<int>(len));
        // Any result outside these five stops the run.
        if (r != 0 && r != 1 && r != -1 && r != -22 && r != -12)
            abort();
        pos += len;
    }
    rtppay_unpacker_destroy(u);
    return 0;
}
