// Fuzz target: every reply class of the account and terminal family. The
// first input byte picks the class; the rest is the frame.
#include "fuzz_support.h"
#include "VELKLinkAccountMessages.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

using fuzzsupport::check;

template<typename T> T parse(const QByteArray &frame)
{
    T message(frame);
    if (message.isValid() && message.body.size() + VELKLinkMessageBase::MinimumFrameSize != frame.size()) {
        __builtin_trap();
    }
    (void)message.errString();
    return message;
}

} // namespace

// Runs one input through one reply class per call. Some checks sit behind isValid(); the others
// read the parsed fields without asking, so they must hold for a refused frame as well. Cases
// without a check only run the parser and its accessors on the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::ensureApplication();
    if (size == 0) {
        return 0;
    }
    // The QByteArray borrows the fuzzer's buffer without copying it, so nothing may keep the frame
    // after this call. An input of one byte gives an empty frame.
    const QByteArray frame = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), int(size - 1));
    // The modulus equals the number of cases, and there is no default: a new class needs both a
    // case and a larger modulus. Byte 27, for example, gives 27 % 14 = 13 and picks 0x80BC.
    switch (data[0] % 14) {
    case 0: {
        const auto out = VELKLinkTcpMessage0x80A2(frame).outputParameters();
        check(out.teamCID.isEmpty() || out.teamCID.size() == 20);
        break;
    }
    case 1: {
        const auto out = VELKLinkTcpMessage0x80A4(frame).outputParameters();
        check(out.teamCID.isEmpty() || out.teamCID.size() == 20);
        break;
    }
    case 2:
        (void)VELKLinkTcpMessage0x80A5(frame).result();
        break;
    case 3: {
        const auto m = VELKLinkTcpMessage0x80B0(frame);
        check(m.outputParameters().phoneNumber.size() <= 255);
        break;
    }
    case 4:
        (void)VELKLinkTcpMessage0x80B1(frame).outputParameters();
        break;
    case 5: {
        VELKLinkTcpMessage0x80B2 m(frame);
        // The declared byte count has to match the list only in a valid message.
        check(!m.isValid() || m.infoList().size() == m.infoListBytes());
        break;
    }
    case 6:
        (void)VELKLinkTcpMessage0x80B3(frame).outputParameters();
        break;
    case 7:
        (void)VELKLinkTcpMessage0x80B4(frame).outputParameters();
        break;
    case 8:
        (void)VELKLinkTcpMessage0x80B6(frame).outputParameters();
        break;
    case 9:
        (void)VELKLinkTcpMessage0x80B7(frame).outputParameters();
        break;
    case 10: {
        VELKLinkTcpMessage0x80B8 m(frame);
        int bytes = 0;
        for (const auto &record : m.trmlBaseInfoList()) {
            check(record.trmlCID.size() == 20);
            // A record takes 21 bytes plus its remark: remarks of 5 and 0 bytes add up to 26 + 21
            // = 47, so the list must hold at least 47. Bytes left over after the last record are
            // allowed.
            bytes += 21 + record.remarkLength;
        }
        check(bytes <= m.outputParameters().list.size());
        break;
    }
    case 11: {
        VELKLinkTcpMessage0x80B9 m(frame);
        check(!m.isValid() || m.outputParameters().options.size() == m.outputParameters().optionLength);
        break;
    }
    case 12: {
        VELKLinkTcpMessage0x80BB m(frame);
        const auto out = m.outputParameters();
        check(out.supportedVideoQuality.size() <= 255 && out.supportedRecordingQuality.size() <= 255);
        break;
    }
    case 13: {
        VELKLinkTcpMessage0x80BC m(frame);
        const auto out = m.outputParameters();
        // Each entry accounts for 9 bytes of the list: three need at least 27, and a list of 30
        // still passes with three.
        check(out.imeis.size() * 9 <= out.list.size());
        break;
    }
    }
    return 0;
}
