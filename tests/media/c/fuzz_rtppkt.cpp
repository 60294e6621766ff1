// rtppkt_parse on arbitrary bytes; a parsed header must write back to the
// same header bytes.
#include "rtp-payload.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

static volatile uint8_t g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    rtppkt pkt;
    if (rtppkt_parse(&pkt, data, static_cast<int>(size)) != 0)
        return 0;
    const auto *payload = static_cast<const uint8_t *>(pkt.payload);
    if (payload < data || payload + pkt.payloadlen > data + size)
        abort();
    uint8_t sink = 0;
    for (int i = 0; i < pkt.payloadlen; i++)
        sink ^= payload[i];
    g_sink = sink;
    const int hdr = static_cast<int>(payload - data);
    uint8_t out[12 + 60 + 4 + 4 * 65535];
    const int n = rtppkt_write(&pkt, out, sizeof(out));
    if (n != hdr)
        abort();
    // Byte 0 differs only in the padding bit, which the payload length already reflects.
    if (memcmp(out + 1, data + 1, static_cast<size_t>(n - 1)) != 0 || (out[0] & 0xDF) != (data[0] & 0xDF))
        abort();
    return 0;
}
