// Fuzz target of the H.265 framer of the cloud's video: RTP packets of one
// camera channel as the video device protocol publishes them, through the
// worker's stream check (restarts, strays), the reassembly and the frame
// header; and the frame records the GB28181 link reads.
//
// Input: records of
//   +---------+------------------+-------------------+
//   | control | length (2 bytes, | bytes (length)    |
//   |         |  big-endian)     |                   |
//   +---------+------------------+-------------------+
//   control bit 6: the bytes are a frame record (parseFrameRecord and the
//                  frame header's reader), else an RTP packet for the worker
//           bit 7: the channel closes before the record
//
// Every frame the worker publishes carries a header that reads back with the
// message's time and the frame's length, and an Annex-B access unit: the
// reassembled frame it comes from is made of whole units and whole runs of
// fragments.
#include "CloudDeviceVideoH265Framer.h"
#include "rtp_h265_test_util.h"
#include "rtpframecontroller.h"
#include "transmissibleavframe.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void checkRecord(const QByteArray &bytes)
{
    FrameRecord record;
    if (!parseFrameRecord(bytes, record)) {
        if (bytes.size() >= 6) {
            std::abort();
        }
        return;
    }
    if (record.payloadLength != bytes.size() - 6 || record.payload != record.record.constData() + 6) {
        std::abort();
    }
    TransmissibleAVFrame frame;
    if (TransmissibleAVFrame::fromPacket(bytes, &frame) &&
        (frame.payloadSize() < 0 || frame.payloadSize() > bytes.size() - TransmissibleAVFrame::HeaderSize)) {
        std::abort();
    }
}

void checkFrame(const koq::broker::Message &message)
{
    const QByteArray packet = message.constData();
    TransmissibleAVFrame frame;
    if (!TransmissibleAVFrame::fromPacket(packet, &frame)) {
        std::abort();
    }
    if (frame.payloadSize() != packet.size() - TransmissibleAVFrame::HeaderSize ||
        qint64(frame.timestamp()) != message.timestamp()) {
        std::abort();
    }
    if (frame.payloadSize() > 0 &&
        (frame.payloadSize() < 5 || std::memcmp(frame.payload(), "\x00\x00\x00\x01", 4) != 0)) {
        std::abort();
    }
    checkRecord(packet);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    registerRTPDecoderMetaTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        CloudDeviceH265Subscriber worker(nullptr);
        QObject::connect(&worker, &DeviceVideoSubscriber::frame, &checkFrame);
        QObject::connect(worker.frameController(), &RTPFrameController::frameComplete, [](RTPFrame *f) {
            if (rtptest::accessUnitFault(f)) {
                std::abort();
            }
        });
        DeviceVideoProtocol::Channel channel; // the worker's topic: none
        size_t at = 0;
        while (at + 3 <= size) {
            const uint8_t control = data[at];
            const size_t length = std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
            const QByteArray bytes(reinterpret_cast<const char *>(data + at + 3), int(length));
            at += 3 + length;
            if (control & 0x80) {
                worker.onVideoChannelStateChanged(channel, DeviceVideoProtocol::ChannelClosed);
            }
            if (control & 0x40) {
                checkRecord(bytes);
            } else {
                worker.onMessage(koq::broker::Message(worker.topic(), bytes, 0));
            }
        }
    }
    // What the worker scheduled for deletion goes before the next input.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
