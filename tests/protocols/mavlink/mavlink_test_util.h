#pragma once
// Byte helpers for the MAVLink tests: hex fixtures, a parser that collects
// what a byte stream yields, and frames built field by field.
#include <mavlink.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mavtest {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string &text)
{
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Feeds bytes one by one, as the unpacker does, and keeps every message.
struct Parser
{
    mavlink_message_t rx{};
    mavlink_status_t status{};
    std::vector<mavlink_message_t> messages;
    int badCrc = 0;

    Parser &feed(const Bytes &bytes)
    {
        for (uint8_t c : bytes) {
            mavlink_message_t m;
            switch (mavlink_parse_char(&rx, &status, c, &m)) {
            case MAVLINK_FRAMING_OK:
                messages.push_back(m);
                break;
            case MAVLINK_FRAMING_BAD_CRC:
                ++badCrc;
                break;
            default:
                break;
            }
        }
        return *this;
    }
};

inline Bytes toBytes(const mavlink_message_t &m)
{
    Bytes out(MAVLINK_MAX_PACKET_LEN);
    out.resize(mavlink_msg_to_send_buffer(out.data(), &m));
    return out;
}

// A message of the given id with payload bytes 1, 2, 3 ... up to len,
// finalized (MAVLink 2: trailing zeros dropped, checksum computed).
inline mavlink_message_t makeMessage(uint8_t magic, uint32_t msgid, uint8_t len, uint8_t seq = 0)
{
    mavlink_message_t m{};
    m.magic = magic;
    m.msgid = msgid;
    m.len = len;
    m.seq = seq;
    m.sysid = 1;
    m.compid = 1;
    for (uint8_t i = 0; i < len; ++i) {
        m.payload[i] = uint8_t(i + 1);
    }
    mavlink_msg_finalize(&m);
    return m;
}

} // namespace mavtest
