/*
 * Holds in memory what the MPEG muxers hand to their callbacks, and converts between bytes and hex
 * text. A Capture is passed to the muxer as the param beside the handler it builds; the static
 * callbacks cast that param back to the object, so it has to outlive the muxer. Both write
 * callbacks end in record, which keeps one unit per call, and joined returns those units as one
 * stream.
 */
#pragma once
// Output capture for the MPEG muxers' callback tables, shared by the golden
// and the peer tests.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "psmux.h"
#include "tsmux.h"

using Bytes = std::vector<uint8_t>;

inline Bytes fromHex(const std::string &hex)
{
    Bytes out;
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            // Other characters are skipped, so the text may hold blanks and line breaks, even
            // between the two digits of a byte.
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            // '4' then '7' gives 4 << 4 | 7 = 0x47. A single digit left at the end is dropped.
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string toHex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string toHex(const Bytes &b)
{
    return toHex(b.data(), b.size());
}

// Counts callbacks; alloc can be made to fail and write to return a code
// at a given call (1-based, 0 = never).
struct Capture
{
    std::vector<Bytes> units;
    std::vector<int> streamIds; // PS only
    int allocs = 0;
    int frees = 0;
    int writes = 0;
    int failAllocAt = 0;
    int failWriteAt = 0;
    int writeResult = 0;
    size_t lastAllocBytes = 0;

    Bytes joined() const
    {
        Bytes all;
        for (const Bytes &u : units) {
            all.insert(all.end(), u.begin(), u.end());
        }
        return all;
    }

    static void *alloc(void *param, size_t bytes)
    {
        auto *c = static_cast<Capture *>(param);
        // A refused call still counts, but lastAllocBytes keeps the size of the request before it.
        if (++c->allocs == c->failAllocAt) {
            return nullptr;
        }
        c->lastAllocBytes = bytes;
        return std::malloc(bytes);
    }
    static void release(void *param, void *buffer)
    {
        static_cast<Capture *>(param)->frees++;
        std::free(buffer);
    }
    int record(const void *buffer, size_t bytes)
    {
        const auto *p = static_cast<const uint8_t *>(buffer);
        // Copied, because the buffer is the muxer's and may be released after the call. The unit
        // is kept even when this call returns an error code.
        units.emplace_back(p, p + bytes);
        return ++writes == failWriteAt ? writeResult : 0;
    }
    static int writeTs(void *param, const void *buffer, size_t bytes)
    {
        return static_cast<Capture *>(param)->record(buffer, bytes);
    }
    static int writePs(void *param, int streamId, const void *buffer, size_t bytes)
    {
        auto *c = static_cast<Capture *>(param);
        c->streamIds.push_back(streamId);
        return c->record(buffer, bytes);
    }
    tsmux_handler tsHandler() const
    {
        return tsmux_handler{&Capture::alloc, &Capture::release, &Capture::writeTs};
    }
    psmux_handler psHandler() const
    {
        return psmux_handler{&Capture::alloc, &Capture::release, &Capture::writePs};
    }
};
