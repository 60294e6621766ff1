// Fuzz target of the MAVLink stream unpacker. The first input byte chooses
// how the rest is cut into reads (1 to 64 bytes each). Every message passed
// on must pack into a frame that reads back as the same message and packs
// again to the same bytes; changed, it must still pack into a valid frame.
#include "MavlinkTCPStreamUnpacker.h"

#include <cstdlib>
#include <cstring>

namespace {

// Packs the message and reads the frame back; exactly one message must come out.
mavlink_message_t readBack(const QByteArray &frame)
{
    mavlink_message_t rx{};
    mavlink_status_t status{};
    mavlink_message_t out{};
    int complete = 0;
    for (char c : frame) {
        if (mavlink_parse_char(&rx, &status, uint8_t(c), &out) == MAVLINK_FRAMING_OK) {
            ++complete;
        }
    }
    if (complete != 1) {
        std::abort();
    }
    return out;
}

void check(const mavlink_message_t &m)
{
    if (m.msgid > 0xFFFFFF || (m.magic != MAVLINK_STX_V1 && m.magic != MAVLINK_STX_V2)) {
        std::abort();
    }
    uint16_t command = 0;
    mavlink_msg_get_command(&m, &command);

    const QByteArray frame = MavlinkTCPStreamUnpacker::pack(m);
    const mavlink_message_t again = readBack(frame);
    if (again.msgid != m.msgid || again.len != m.len || std::memcmp(again.payload, m.payload, m.len) != 0 ||
        MavlinkTCPStreamUnpacker::pack(again) != frame) {
        std::abort();
    }

    mavlink_message_t changed = m;
    changed.compid ^= 0x80;
    const mavlink_message_t back = readBack(MavlinkTCPStreamUnpacker::pack(changed));
    if (back.compid != changed.compid || back.len != m.len) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t step = 1 + data[0] % 64;
    MavlinkTCPStreamUnpacker unpacker;
    for (size_t at = 1; at < size; at += step) {
        const QByteArray chunk(reinterpret_cast<const char *>(data + at), int(qMin(step, size - at)));
        auto method = std::make_shared<DefaultDataStreamInterceptionMethod>(
            nullptr, chunk, DataStreamInterceptionMethod::Read,
            [](const std::shared_ptr<DataStreamInterceptionMethod> &m) {
                check(m->message().value<mavlink_message_t>());
            });
        unpacker.intercept(method);
    }
    return 0;
}
