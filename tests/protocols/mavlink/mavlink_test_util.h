#pragma once
// Byte helpers for the MAVLink tests: hex fixtures, a parser that collects
// what a byte stream yields, frames of node-mavlink and frames made by hand.
#include <mavlink.h>

#include <algorithm>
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

// Frames serialised by node-mavlink 2.3.0 (tools/mavlink-peer).
// HEARTBEAT type 2, autopilot 3, base mode 0x81, custom mode 4, status 4, seq 7, from 1/1.
inline const Bytes kHeartbeatV2 = hex("fd09000007010100000004000000020381040340e4");
inline const Bytes kHeartbeatV1 = hex("fe09070101000400000002038104031ee5");
// COMMAND_LONG 410 from 255/190 to 1/1; the sender dropped the zero confirmation byte.
inline const Bytes kCommandLong410 =
    hex("fd20000003ffbe4c0000000000000000000000000000000000000000000000000000000000009a0101011385");
// STATUSTEXT "hello": message id 253 puts a 0xFD into the header.
inline const Bytes kStatusText = hex("fd060000090101fd00000668656c6c6f82bd");
// The heartbeat signed (link 5, key sha256("kestrow")), seq 8.
inline const Bytes kHeartbeatSigned =
    hex("fd09010008010100000004000000020381040320fe0500e06f9e7519727950c302d3");

// CRC-16/MCRF4XX, bit by bit: a second implementation to judge the library's.
inline uint16_t referenceCrc(const Bytes &bytes, size_t from, size_t to, int extra)
{
    uint16_t crc = 0xFFFF;
    auto add = [&crc](uint8_t b) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
        }
    };
    for (size_t i = from; i < to; ++i) {
        add(bytes[i]);
    }
    if (extra >= 0) {
        add(uint8_t(extra));
    }
    return crc;
}

// A MAVLink 1 frame made by hand (from 1/1, sequence 1), checksummed with
// the given CRC_EXTRA.
inline Bytes craftV1(uint8_t msgid, const Bytes &payload, int crcExtra)
{
    Bytes f{0xFE, uint8_t(payload.size()), 1, 1, 1, msgid};
    f.insert(f.end(), payload.begin(), payload.end());
    const uint16_t crc = referenceCrc(f, 1, f.size(), crcExtra);
    f.push_back(uint8_t(crc));
    f.push_back(uint8_t(crc >> 8));
    return f;
}

// A ground station's PARAM_SET (from `system`/`component` to 1/1) made by
// hand as MAVLink 2, named "KST_P<number>" and set to `value`: 10 bytes of
// header, 23 of payload, 2 of checksum.
inline Bytes paramSetV2(uint8_t system, uint8_t seq, int number, float value, uint8_t component = 190)
{
    constexpr uint8_t ParamSetId = 23;
    constexpr int ParamSetCrcExtra = 168; // MAVLink's common dialect
    // The payload in MAVLink's wire order: param_value, target_system,
    // target_component, param_id[16], param_type.
    Bytes payload(23, 0);
    std::memcpy(payload.data(), &value, sizeof value);
    payload[4] = 1;
    payload[5] = 1;
    const std::string name = "KST_P" + std::to_string(number);
    std::memcpy(payload.data() + 6, name.data(), std::min<size_t>(name.size(), 16));
    payload[22] = 9; // MAV_PARAM_TYPE_REAL32
    Bytes f{0xFD, uint8_t(payload.size()), 0, 0, seq, system, component, ParamSetId, 0, 0};
    f.insert(f.end(), payload.begin(), payload.end());
    const uint16_t crc = referenceCrc(f, 1, f.size(), ParamSetCrcExtra);
    f.push_back(uint8_t(crc));
    f.push_back(uint8_t(crc >> 8));
    return f;
}

// The same from `system`/190, its value the number too.
inline Bytes paramSetV2(uint8_t system, uint8_t seq, int number)
{
    return paramSetV2(system, seq, number, float(number));
}

// A MAVLink 2 frame made by hand, checksummed with the given CRC_EXTRA.
inline Bytes craftV2(uint32_t msgid, const Bytes &payload, int crcExtra, uint8_t incompat = 0,
                     const Bytes &signature = {})
{
    Bytes f{0xFD,
            uint8_t(payload.size()),
            incompat,
            0,
            42,
            7,
            9,
            uint8_t(msgid),
            uint8_t(msgid >> 8),
            uint8_t(msgid >> 16)};
    f.insert(f.end(), payload.begin(), payload.end());
    const uint16_t crc = referenceCrc(f, 1, f.size(), crcExtra);
    f.push_back(uint8_t(crc));
    f.push_back(uint8_t(crc >> 8));
    f.insert(f.end(), signature.begin(), signature.end());
    return f;
}

} // namespace mavtest
