// Fuzz target: every reply class of the key exchange and the session, and
// the record layer's reading of a key-exchange answer. The first input byte
// picks the class; the rest is the frame (or the answer body).
#include "fuzz_support.h"
#include "VELKLinkKeyExchangeMessages.h"
#include "VELKLinkMessageFactory.h"
#include "VELKLinkSessionMessages.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>

namespace {

// Any frame must get through construction without a crash, but only the body size of a valid one
// is checked; the output parameters are not read here.
template<typename T> void parse(const QByteArray &frame)
{
    T message(frame);
    fuzzsupport::checkParsed(message, frame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::ensureApplication();
    if (size == 0) {
        return 0;
    }
    const QByteArray frame = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), int(size - 1));
    // Remainders 14 and 15 have no case of their own and reach the key-exchange answer in default,
    // so a first byte of 30 feeds the factory.
    switch (data[0] % 16) {
    case 0: {
        VELKLinkTcpMessage0x8010 m(frame);
        const auto out = m.outputParameters();
        const auto flags = m.keyExchangeExtensionOptionFlag();
        // Asked whether or not the frame is valid: the flag alone promises an x and a y of 32
        // bytes each. They are measured apart, so 31 and 33 trap although they add up to 64.
        if (flags.hasKeyShare &&
            (m.extensionOption0x0033().x.size() != 32 || m.extensionOption0x0033().y.size() != 32)) {
            __builtin_trap();
        }
        if (m.isValid() && out.signature.size() != out.signatureLength) {
            __builtin_trap();
        }
        break;
    }
    case 1:
        parse<VELKLinkUdpMessage0x8010>(frame);
        break;
    case 2:
        parse<VELKLinkTcpMessage0x8011>(frame);
        break;
    case 3:
        parse<VELKLinkUdpMessage0x8011>(frame);
        break;
    case 4:
        parse<VELKLinkTcpMessage0x8081>(frame);
        break;
    case 5:
        parse<VELKLinkTcpMessage0x8082>(frame);
        break;
    case 6:
        parse<VELKLinkTcpMessage0x8085>(frame);
        break;
    case 7:
        parse<VELKLinkTcpMessage0x8086>(frame);
        break;
    case 8:
        parse<VELKLinkTcpMessage0x8092>(frame);
        break;
    case 9:
        parse<VELKLinkTcpMessage0x8099>(frame);
        break;
    case 10:
        parse<VELKLinkTcpMessage0x809A>(frame);
        break;
    case 11:
        parse<VELKLinkTcpMessage0x809B>(frame);
        break;
    case 12:
        parse<VELKLinkUdpMessage0x8082>(frame);
        break;
    case 13:
        parse<VELKLinkUdpMessage0x8092>(frame);
        break;
    default: {
        // The bytes as an answer body; only a verified answer yields keys.
        static VELKLinkMessageFactory factory;
        // A static initializer runs once, so the key share is made before the first answer and not
        // again. The factory lives on too, and what one input leaves in it is there for the next.
        static bool keyed = [] {
            factory.keyShareExtension();
            return true;
        }();
        (void)keyed;
        // Only acceptance without session keys traps; a refused answer is an expected outcome and
        // passes.
        if (factory.processKeyExchangeAnswer(frame) == VELKLinkMessageFactory::KeyExchangeAccepted &&
            !factory.hasSessionKeys()) {
            __builtin_trap();
        }
        break;
    }
    }
    return 0;
}
