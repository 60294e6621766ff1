// Fuzz target: every reply class of the team family. The first input byte
// picks the class; the rest is the frame.
#include "fuzz_support.h"
#include "VELKLinkTeamMessages.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>

namespace {

// Reading the output parameters must work after a failed parse as well, so the call is made
// without asking isValid and its result is dropped.
template<typename T> void parse(const QByteArray &frame)
{
    T message(frame);
    fuzzsupport::checkParsed(message, frame);
    (void)message.outputParameters();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::ensureApplication();
    if (size == 0) {
        return 0;
    }
    const QByteArray frame = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), int(size - 1));
    // The cases cover each remainder from 0 to 16, so there is no default; another class needs a
    // larger modulus as well as its case.
    switch (data[0] % 17) {
    case 0:
        parse<VELKLinkTcpMessage0x80D0>(frame);
        break;
    case 1:
        parse<VELKLinkTcpMessage0x80D1>(frame);
        break;
    case 2: {
        VELKLinkTcpMessage0x80D2 m(frame);
        const auto out = m.outputParameters();
        // Both upper limits are tested on invalid frames too, so the parser has to keep these
        // fields within them even when it rejects the frame.
        if (out.phoneNumber.size() > 11 || out.emailAddress.size() > 48) {
            __builtin_trap();
        }
        break;
    }
    case 3:
        parse<VELKLinkTcpMessage0x80D3>(frame);
        break;
    case 4:
        parse<VELKLinkTcpMessage0x80D4>(frame);
        break;
    case 5:
        parse<VELKLinkTcpMessage0x80D5>(frame);
        break;
    case 6:
        parse<VELKLinkTcpMessage0x80D6>(frame);
        break;
    case 7:
        parse<VELKLinkTcpMessage0x80D7>(frame);
        break;
    case 8:
        parse<VELKLinkTcpMessage0x80D8>(frame);
        break;
    case 9: {
        VELKLinkTcpMessage0x80D9 m(frame);
        int bytes = 0;
        for (const auto &team : m.teamBaseInfoList()) {
            if (team.teamCID.size() != 20) {
                __builtin_trap();
            }
            // A team counts as its 20-byte CID, one byte more and its name: names of 5 and 0 bytes
            // make 26 + 21 = 47.
            bytes += 21 + team.teamNameLength;
        }
        // The teams may not add up to more than options holds; a smaller sum passes, so bytes left
        // over at the end are allowed.
        if (bytes > m.outputParameters().options.size()) {
            __builtin_trap();
        }
        break;
    }
    case 10: {
        VELKLinkTcpMessage0x80DA m(frame);
        (void)m.teamInfoOptions();
        break;
    }
    case 11:
        parse<VELKLinkTcpMessage0x80DC>(frame);
        break;
    case 12: {
        VELKLinkTcpMessage0x80DD m(frame);
        // Every member listed needs a full CID, even when the frame as a whole is invalid.
        for (const auto &member : m.outputParameters().members) {
            if (member.memberCID.size() != 20) {
                __builtin_trap();
            }
        }
        break;
    }
    case 13:
        parse<VELKLinkTcpMessage0x80DE>(frame);
        break;
    case 14:
        parse<VELKLinkTcpMessage0x80DF>(frame);
        break;
    case 15:
        parse<VELKLinkTcpMessage0x81D0>(frame);
        break;
    case 16:
        parse<VELKLinkTcpMessage0x81D1>(frame);
        break;
    }
    return 0;
}
