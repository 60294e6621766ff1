// Fuzz target: the inbox reply classes and the eleven content parsers. The
// first input byte picks the class or parser; the rest is the frame (or the
// content).
#include "fuzz_support.h"
#include "VELKLinkCommonInterface.h"
#include "VELKLinkInboxMessages.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

using fuzzsupport::check;

// The constructor does the parsing, so building T is the whole run. The output parameters go back
// by value because message dies with this call; callers may check their CIDs or ignore them.
template<typename T> auto parse(const QByteArray &frame)
{
    T message(frame);
    fuzzsupport::checkParsed(message, frame);
    // Stricter than checkParsed, which calls errString and drops the text: here it must be
    // non-empty for a valid frame too.
    check(!message.errString().isEmpty());
    return message.outputParameters();
}

// A parse that succeeded must have read CIDs of exactly 20 bytes.
void cidSize(const QByteArray &cid)
{
    // Empty passes, so a record that holds no CID trips nothing; one cut short at 19 bytes traps.
    check(cid.isEmpty() || cid.size() == 20);
}

// A template, so that the outputs of 0x80E5 and 0x80E6 both fit by member name. All four records
// are looked at whatever the content type, since an empty CID passes.
template<typename Out> void contentRecords(const Out &out)
{
    cidSize(out.messageContent0x0101.teamCID);
    cidSize(out.messageContent0x0102.inviteeCID);
    cidSize(out.messageContent0x0105.newMemberCID);
    cidSize(out.messageContent0x010b.memberCID);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::ensureApplication();
    if (size == 0) {
        return 0;
    }
    // No copy is made: rest points into the fuzzer's buffer and may be used only during this call.
    // Returning early on size 0 keeps size - 1 from wrapping; one byte gives an empty frame.
    const QByteArray rest = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), int(size - 1));
    VELKLinkCommonInterface common;
    QString error;
    // Cases 0 to 5 leave ok and error as they are, which is why the check at the end exempts them.
    bool ok = false;
    switch (data[0] % 17) {
    case 0:
        parse<VELKLinkTcpMessage0x80E0>(rest);
        break;
    case 1:
        parse<VELKLinkTcpMessage0x80E1>(rest);
        break;
    case 2: {
        VELKLinkTcpMessage0x80E3 m(rest);
        const auto out = m.outputParameters();
        // Each message needs 20 bytes of list, and the division rounds down: 59 bytes allow at
        // most 2 messages. This must hold for invalid frames too, unlike the length comparison
        // below.
        check(out.messages.size() <= out.list.size() / 20);
        check(!m.isValid() || out.list.size() == out.listLength);
        break;
    }
    case 3: {
        const auto out = parse<VELKLinkTcpMessage0x80E4>(rest);
        cidSize(out.messageTeamCID);
        break;
    }
    case 4: {
        VELKLinkTcpMessage0x80E5 m(rest);
        const auto out = m.outputParameters();
        check(!m.isValid() || out.content.size() == out.contentLength);
        contentRecords(out);
        break;
    }
    case 5: {
        VELKLinkTcpMessage0x80E6 m(rest);
        const auto out = m.outputParameters();
        check(!m.isValid() || out.content.size() == out.contentLength);
        contentRecords(out);
        break;
    }
    case 6:
        cidSize(common.extractMessageContent0x0101(rest, error, &ok).operatorCID);
        break;
    case 7:
        cidSize(common.extractMessageContent0x0102(rest, error, &ok).inviteeCID);
        break;
    case 8:
        cidSize(common.extractMessageContent0x0103(rest, error, &ok).memberCID);
        break;
    case 9:
        cidSize(common.extractMessageContent0x0104(rest, error, &ok).memberCID);
        break;
    case 10:
        cidSize(common.extractMessageContent0x0105(rest, error, &ok).newMemberCID);
        break;
    case 11:
        cidSize(common.extractMessageContent0x0106(rest, error, &ok).operatorCID);
        break;
    case 12:
        cidSize(common.extractMessageContent0x0107(rest, error, &ok).operatorCID);
        break;
    case 13:
        cidSize(common.extractMessageContent0x0108(rest, error, &ok).terminalCID);
        break;
    case 14:
        cidSize(common.extractMessageContent0x0109(rest, error, &ok).terminalCID);
        break;
    case 15:
        cidSize(common.extractMessageContent0x010a(rest, error, &ok).terminalCID);
        break;
    // Only remainder 16 lands here, as with a first byte of 33.
    default:
        cidSize(common.extractMessageContent0x010b(rest, error, &ok).memberCID);
        break;
    }
    // A parser that failed names the field.
    check(ok || data[0] % 17 < 6 || !error.isEmpty());
    return 0;
}
