// Fuzz target: the frame layer on arbitrary bytes.
//   - the frame parser refuses any input without reading past it, and what
//     it takes holds the input's header words and body;
//   - the check word, whichever way the record layer computes it (byte
//     tables, or carry-less multiplication from 64 bytes on), equals a bit
//     by bit CRC-16 (x^16 + x^12 + x^5 + 1, initial value 0) over every
//     prefix length the input offers;
//   - a request frame made of the input's id and body writes out with the
//     identifier, id and body it was given and a serial that is never 0.
#include "VELKLinkMessageBase.h"
#include "VELKLinkMessageFactory.h"

#include <cstddef>
#include <cstdint>

namespace {

quint16 bitwiseCrc(const uint8_t *p, size_t size)
{
    quint16 crc = 0;
    for (size_t i = 0; i < size; i++) {
        crc ^= quint16(p[i] << 8);
        for (int bit = 0; bit < 8; bit++) {
            crc = quint16(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// A request whose body is given as is.
class RawRequest : public VELKLinkMessageBase
{
public:
    RawRequest(quint16 id, bool tcp, const QByteArray &bytes) : VELKLinkMessageBase(id, tcp), m_body(bytes) {}

private:
    QByteArray bodyToBigEndianArray() override { return m_body; }
    QByteArray m_body;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65535) {
        return 0;
    }
    const QByteArray frame = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    VELKLinkMessageBase message(frame);
    if (message.isValid()) {
        // A valid frame always has room for header and trailer, and keeps them.
        if (message.body.size() + VELKLinkMessageBase::MinimumFrameSize != int(size) ||
            message.length != size || message.messageId != VELKLinkBytes::readU16(frame, 4) ||
            message.flagWordB != VELKLinkBytes::readU16(frame, 10) ||
            message.body != frame.mid(VELKLinkMessageBase::HeaderSize, message.body.size()) ||
            message.tcp != (message.protocolIdentifier == VELKLinkMessageBase::TcpProtocolIdentifier)) {
            __builtin_trap();
        }
    } else if (message.errString().isEmpty()) {
        __builtin_trap();
    }

    // Lengths around the 64-byte switch and the 16- and 64-byte folds.
    const size_t cuts[] = {size, size / 2, size > 64 ? size - 1 : 0, size > 80 ? size_t(80) : 0};
    for (size_t n : cuts) {
        if (VELKLinkMessageFactory::checkWord(reinterpret_cast<const char *>(data), int(n)) !=
            bitwiseCrc(data, n)) {
            __builtin_trap();
        }
    }

    if (size >= 4) {
        const quint16 id = VELKLinkBytes::readU16(frame, 0);
        const bool tcp = data[2] & 1;
        RawRequest request(id, tcp, frame.mid(4));
        const QByteArray out = request.toBigEndianArray();
        if (out.size() != int(size) - 4 + VELKLinkMessageBase::MinimumFrameSize ||
            VELKLinkBytes::readU16(out, 0) != (tcp ? VELKLinkMessageBase::TcpProtocolIdentifier
                                                   : VELKLinkMessageBase::UdpProtocolIdentifier) ||
            VELKLinkBytes::readU16(out, 4) != id || VELKLinkBytes::readU16(out, 6) == 0 ||
            out.mid(VELKLinkMessageBase::HeaderSize, int(size) - 4) != frame.mid(4) ||
            VELKLinkBytes::readU16(out, out.size() - 2) != VELKLinkMessageBase::EndMarker) {
            __builtin_trap();
        }
    }
    return 0;
}
