// The RTP packet layer both ways, on one input:
//   - rtppkt_parse on the input; a parsed header must write back to the
//     same header bytes, into a buffer of exactly its size and into none
//     smaller, and the sender's session counts its payload;
//   - rtppkt_write of a header made from the input's bytes (any CSRC count,
//     extension length, flags) into a buffer of a size the input chooses;
//     whatever it writes must parse back to the same fields;
//   - the input as one frame through a packer chosen by two of its bytes
//     (payload type, encoding name): every packet must parse with the
//     packer's payload type, SSRC and timestamp, numbered one after the
//     other, no longer than RTPPAY_PACKET_SIZE; the matching depacketiser
//     then reads each of them.
#include "rtp-payload.h"
#include "rtpsess.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

volatile uint8_t g_sink;

const char *const kEncodings[] = {"",      "H264",   "H265", "HEVC", "MP4V-ES", "MP4A-LATM", "mpeg4-generic",
                                  "VP8",   "VP9",    "AV1",  "MP2P", "MP1S",    "opus",      "G726-32",
                                  "G7221", "unknown"};

// A heap copy of exactly `size` bytes, so that a read or write past it is caught.
struct Exact
{
    explicit Exact(size_t size) : p(static_cast<uint8_t *>(std::malloc(size ? size : 1))) {}
    ~Exact() { std::free(p); }
    uint8_t *p;
};

void parseAndWriteBack(const uint8_t *data, size_t size)
{
    rtppkt pkt;
    if (rtppkt_parse(&pkt, data, static_cast<int>(size)) != 0)
        return;
    const auto *payload = static_cast<const uint8_t *>(pkt.payload);
    if (payload < data || payload + pkt.payloadlen > data + size)
        abort();
    uint8_t sink = 0;
    for (int i = 0; i < pkt.payloadlen; i++)
        sink ^= payload[i];
    g_sink = sink;
    const int hdr = static_cast<int>(payload - data);
    Exact out(static_cast<size_t>(hdr));
    if (rtppkt_write(&pkt, out.p, hdr) != hdr)
        abort();
    // Byte 0 differs only in the padding bit, which the payload length already reflects.
    if (memcmp(out.p + 1, data + 1, static_cast<size_t>(hdr - 1)) != 0 ||
        (out.p[0] & 0xDF) != (data[0] & 0xDF))
        abort();
    if (hdr > 0 && rtppkt_write(&pkt, out.p, hdr - 1) != -1)
        abort();

    rtpsess_handler h{};
    rtpsess *session = rtpsess_create(&h, nullptr, pkt.ssrc, pkt.timestamp, 90000, 1 << 20, 1);
    if (session) {
        rtpsess_info info{};
        if (rtpsess_on_send(session, data, static_cast<int>(size)) != 0 ||
            rtpsess_get_info(session, &info) != 0 || info.packets != 1 ||
            info.octets != static_cast<uint64_t>(pkt.payloadlen) || info.role != RTPSESS_ROLE_SENDER)
            abort();
        rtpsess_destroy(session);
    }
}

struct Reader
{
    const uint8_t *p;
    size_t n;
    uint8_t u8() { return n ? (n--, *p++) : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) << 16 | u16(); }
};

void writeAndParseBack(const uint8_t *data, size_t size)
{
    Reader r{data, size};
    rtppkt pkt{};
    const uint8_t b0 = r.u8();
    pkt.v = b0 & 0x40 ? 2 : b0 >> 6;
    pkt.p = 0;
    pkt.x = (b0 >> 4) & 1;
    pkt.cc = b0 & 0x0F;
    pkt.m = r.u8() >> 7;
    pkt.pt = r.u8() & 0x7F;
    pkt.seq = r.u16();
    pkt.timestamp = r.u32();
    pkt.ssrc = r.u32();
    for (unsigned i = 0; i < pkt.cc; i++)
        pkt.csrc[i] = r.u32();
    pkt.extprofile = r.u16();
    pkt.extlen = static_cast<int16_t>(r.u16()); // negative and unaligned lengths too
    std::vector<uint8_t> extension(pkt.extlen > 0 ? static_cast<size_t>(pkt.extlen) : 0, r.u8());
    pkt.extension = extension.empty() ? nullptr : extension.data();
    const size_t capacity = r.u16() % 2048;
    Exact out(capacity);
    const int n = rtppkt_write(&pkt, out.p, static_cast<int>(capacity));
    if (n < 0)
        return;
    if (static_cast<size_t>(n) > capacity)
        abort();
    rtppkt back;
    if (rtppkt_parse(&back, out.p, n) != 0 || back.v != 2 || back.x != pkt.x || back.cc != pkt.cc ||
        back.m != pkt.m || back.pt != pkt.pt || back.seq != pkt.seq || back.timestamp != pkt.timestamp ||
        back.ssrc != pkt.ssrc || back.payloadlen != 0 ||
        memcmp(back.csrc, pkt.csrc, sizeof(uint32_t) * pkt.cc) != 0)
        abort();
    if (pkt.x &&
        (back.extprofile != pkt.extprofile || back.extlen != pkt.extlen ||
         (pkt.extlen > 0 && memcmp(back.extension, pkt.extension, static_cast<size_t>(pkt.extlen)) != 0)))
        abort();
}

struct Packets
{
    rtppay_unpacker *unpacker = nullptr;
    int pt = 0;
    uint32_t ssrc = 0;
    uint32_t timestamp = 0;
    uint16_t nextSeq = 0;
    uint8_t buffer[RTPPAY_PACKET_SIZE];
};

void *packetBuffer(void *param, int bytes)
{
    return bytes <= RTPPAY_PACKET_SIZE ? static_cast<Packets *>(param)->buffer : nullptr;
}

void *heapBuffer(void *, int bytes)
{
    return bytes > 0 ? std::malloc(static_cast<size_t>(bytes)) : nullptr;
}

void noRelease(void *, void *) {}

void heapRelease(void *, void *p)
{
    std::free(p);
}

int onPacket(void *param, const void *data, int bytes, uint32_t, int flags)
{
    auto *s = static_cast<Packets *>(param);
    rtppkt pkt;
    if (flags != 0 || bytes > RTPPAY_PACKET_SIZE || rtppkt_parse(&pkt, data, bytes) != 0 ||
        pkt.pt != static_cast<unsigned>(s->pt) || pkt.ssrc != s->ssrc || pkt.timestamp != s->timestamp ||
        pkt.seq != s->nextSeq)
        abort();
    s->nextSeq++;
    // Not every depacketiser takes any bytes a packer was given (an MP2P
    // depacketiser wants a program stream), so its answer is not judged.
    if (s->unpacker)
        (void)rtppay_unpacker_input(s->unpacker, data, bytes);
    return 0;
}

int onUnit(void *, const void *data, int bytes, uint32_t, int)
{
    uint8_t sink = 0;
    for (int i = 0; i < bytes; i++)
        sink ^= static_cast<const uint8_t *>(data)[i];
    g_sink = sink;
    return 0;
}

void packAsFrame(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    Packets s;
    s.pt = data[size - 1] & 0x7F;
    const char *encoding = kEncodings[data[size - 2] % (sizeof(kEncodings) / sizeof(kEncodings[0]))];
    s.ssrc = 0x5EED0000u | data[0];
    s.timestamp = static_cast<uint32_t>(size) * 3600u;
    s.nextSeq = static_cast<uint16_t>(0xFFF0 + data[0] % 32); // through the wrap
    rtppay_handler packing{packetBuffer, noRelease, onPacket};
    rtppay_packer *packer = rtppay_packer_create(s.pt, encoding, s.nextSeq, s.ssrc, &packing, &s);
    if (!packer)
        return;
    rtppay_handler unpacking{heapBuffer, heapRelease, onUnit};
    s.unpacker = rtppay_unpacker_create(s.pt, encoding, &unpacking, nullptr);
    rtppay_packer_input(packer, data, static_cast<int>(size - 2), s.timestamp);
    rtppay_packer_destroy(packer);
    rtppay_unpacker_destroy(s.unpacker);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    parseAndWriteBack(data, size);
    writeAndParseBack(data, size);
    packAsFrame(data, size);
    return 0;
}
