// Random packets through the RTP H.265 decoder into the frame reassembly.
// Input: records of
//   | control (1) | length (2, big-endian) | RTP packet (length bytes) |
// control bits 0-6: milliseconds the clock moves on, times 8 (0..1016);
// bit 7: reset the controller before the packet.
#include "rtp_h265_test_util.h"
#include "rtpframecontroller.h"
#include "rtppacket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qint64 now = 1000000;
    H265RTPFrameController ctl;
    ctl.setClock([&now] { return now; });
    QObject::connect(&ctl, &RTPFrameController::frameComplete, [&](RTPFrame *f) {
        // Frames leave complete; their bytes read the same both ways.
        if (f->state != RTPFrame::Complete)
            std::abort();
        QByteArray bytes = f->data();
        QByteArray appended;
        if (f->appendData(appended) != bytes.size() || appended != bytes)
            std::abort();
        f->nalHeader();
        f->frameType();
        // And they are access units.
        if (rtptest::accessUnitFault(f))
            std::abort();
    });

    size_t at = 0;
    QVector<RTPPacket> units;
    while (at + 3 <= size) {
        const uint8_t control = data[at];
        const size_t len = (size_t(data[at + 1]) << 8) | data[at + 2];
        at += 3;
        const size_t n = len < size - at ? len : size - at;
        now += (control & 0x7F) * 8;
        if (control & 0x80) {
            ctl.reset();
        }
        const QByteArray packet = QByteArray::fromRawData(reinterpret_cast<const char *>(data + at), int(n));
        at += n;
        if (!RTPH265Decoder::parse(packet, &units))
            continue;
        for (const RTPPacket &u : units) {
            // A packet's bytes never come from outside the packet.
            if (u.payload.size() > packet.size() + 4)
                std::abort();
            ctl.input(u);
        }
    }
    return 0;
}
