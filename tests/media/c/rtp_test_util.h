#pragma once
// Collects what packers and depacketisers hand to their callbacks.
#include "rtp-payload.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

struct RtpOutput
{
    std::string data;
    uint32_t timestamp = 0;
    int flags = 0;
};

struct RtpCollector
{
    std::vector<RtpOutput> out;
    int allocs = 0;
    int frees = 0;
    int failAllocAfter = -1; // alloc fails once this many allocations succeeded
    int stopAfter = -1;      // packet callback returns `stopResult` after this many outputs
    int stopResult = 0;

    rtppay_handler handler()
    {
        rtppay_handler h;
        h.alloc = [](void *param, int bytes) -> void * {
            auto *self = static_cast<RtpCollector *>(param);
            if (self->failAllocAfter >= 0 && self->allocs >= self->failAllocAfter)
                return nullptr;
            self->allocs++;
            return std::malloc(static_cast<size_t>(bytes));
        };
        h.free = [](void *param, void *buffer) {
            static_cast<RtpCollector *>(param)->frees++;
            std::free(buffer);
        };
        h.packet = [](void *param, const void *data, int bytes, uint32_t timestamp, int flags) -> int {
            auto *self = static_cast<RtpCollector *>(param);
            if (self->stopAfter >= 0 && static_cast<int>(self->out.size()) >= self->stopAfter)
                return self->stopResult;
            self->out.push_back(
                {std::string(static_cast<const char *>(data), static_cast<size_t>(bytes)), timestamp, flags});
            return 0;
        };
        return h;
    }
};

inline std::string bytesOf(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

// A NAL unit of `size` bytes behind its header bytes; the body avoids
// 00 00 0x sequences so that it never contains a start code.
inline std::string nalUnit(std::initializer_list<int> header, int size, int seed = 1)
{
    std::string s = bytesOf(header);
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
    while (static_cast<int>(s.size()) < size) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(((x >> 16) & 0xFF) | 0x01));
    }
    return s;
}

// RTP packet with a 12-byte header and `payload`.
inline std::string rtpPacket(int pt, uint16_t seq, uint32_t ts, const std::string &payload,
                             bool marker = false)
{
    std::string s(12, '\0');
    s[0] = static_cast<char>(0x80);
    s[1] = static_cast<char>((marker ? 0x80 : 0) | (pt & 0x7F));
    s[2] = static_cast<char>(seq >> 8);
    s[3] = static_cast<char>(seq);
    s[4] = static_cast<char>(ts >> 24);
    s[5] = static_cast<char>(ts >> 16);
    s[6] = static_cast<char>(ts >> 8);
    s[7] = static_cast<char>(ts);
    s[8] = 0x12;
    s[9] = 0x34;
    s[10] = 0x56;
    s[11] = 0x78;
    return s + payload;
}

inline int feed(rtppay_unpacker *u, const std::string &packet)
{
    return rtppay_unpacker_input(u, packet.data(), static_cast<int>(packet.size()));
}
