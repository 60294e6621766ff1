// Fuzz target: every reply class of the data-transmission family. The first
// input byte picks the class; the rest is the frame. Besides memory safety,
// a valid parse must agree with the length rules of its class.
#include "fuzz_support.h"
#include "VELKLinkDataMessages.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>

namespace {

using fuzzsupport::check;

// Reads the parameters and the error text before asking isValid(), so that refused frames go
// through the accessors too. The size rule and the 20-byte trmlCID are required only of a valid
// message.
template<typename T> void tcpReply(const QByteArray &frame, int minimum, bool orMore)
{
    T message(frame);
    const auto out = message.outputParameters();
    (void)message.errString();
    if (message.isValid()) {
        const int size = message.body.size();
        check(orMore ? size >= minimum : size == minimum);
        check(out.trmlCID.size() == 20);
    }
}

} // namespace

// Fixed-size TCP replies go through tcpReply; classes with an optional or variable part, and the
// UDP ones, have their own checks in the switch. Apart from the first byte, the input reaches the
// parser unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::ensureApplication();
    if (size == 0) {
        return 0;
    }
    // Borrows the fuzzer's buffer without a copy, so the frame is good only until this function
    // returns.
    const QByteArray frame = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), int(size - 1));
    switch (data[0] % 12) {
    case 0:
        tcpReply<VELKLinkTcpMessage0x80C1>(frame, 30, false);
        break;
    case 1:
        tcpReply<VELKLinkTcpMessage0x80C2>(frame, 34, false);
        break;
    case 2:
        tcpReply<VELKLinkTcpMessage0x80C6>(frame, 32, false);
        break;
    // Kept out of tcpReply because the body has no single size: 33 bytes are enough, and duration
    // may be non-zero only from 41 bytes on. A valid 40-byte body must therefore report 0.
    case 3: {
        VELKLinkTcpMessage0x80C7 m(frame);
        const auto out = m.outputParameters();
        if (m.isValid()) {
            check(m.body.size() >= 33);
            check(m.body.size() >= 41 || out.duration == 0);
        }
        break;
    }
    case 4:
        tcpReply<VELKLinkTcpMessage0x80C8>(frame, 30, false);
        break;
    case 5:
        tcpReply<VELKLinkTcpMessage0x80C9>(frame, 32, false);
        break;
    case 6:
        tcpReply<VELKLinkTcpMessage0x80CA>(frame, 30, false);
        break;
    case 7:
        tcpReply<VELKLinkTcpMessage0x80CB>(frame, 30, false);
        break;
    case 8: {
        VELKLinkUdpMessage0x80C0 m(frame);
        const auto out = m.outputParameters();
        if (m.isValid()) {
            // The declared data length must account for the whole body: 100 bytes of data mean a
            // body of exactly 130, with no bytes missing or left over.
            check(m.body.size() == 30 + m.mavlinkDataBytes());
            check(out.mavlinkData.size() == m.mavlinkDataBytes());
            check(m.cid().size() <= 20);
        }
        break;
    }
    case 9: {
        VELKLinkUdpMessage0x80C1 m(frame);
        const auto out = m.outputParameters();
        if (m.isValid()) {
            check(m.body.size() == 32 + m.videoDataBytes());
            check(out.videoData.size() == m.videoDataBytes());
            // The UDP data classes may give an id shorter than 20 bytes, whereas tcpReply insists
            // on exactly 20.
            check(out.trmlCID.size() <= 20);
        }
        break;
    }
    case 10: {
        VELKLinkUdpMessage0x80C2 m(frame);
        const auto out = m.outputParameters();
        // Has no variable part: a valid body is exactly 43 bytes and its trmlCID is full length.
        check(!m.isValid() || (m.body.size() == 43 && out.trmlCID.size() == 20));
        (void)m.cid();
        break;
    }
    // Only remainder 11 arrives here, as 0 to 10 have their own cases. If the modulus grows
    // without a new case, the extra remainders land here as well.
    default: {
        VELKLinkTcpMessageError m(frame);
        const auto out = m.outputParameters();
        // The error data is whatever follows the first 12 bytes, so a valid 12-byte body has to
        // give empty errorData.
        check(!m.isValid() || m.body.size() == 12 + out.errorData.size());
        break;
    }
    }
    return 0;
}
