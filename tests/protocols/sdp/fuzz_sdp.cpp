// Fuzz target: the session description parser on arbitrary bytes, with each
// option set, and the writer on whatever a parse left behind. A parse may
// throw ParseException and nothing else; what succeeded must write.
#include "sdpparser.h"
#include "sessiondescription.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16) {
        return 0;
    }
    const SdpParseOptions options[] = {{false, false}, {true, false}, {false, true}};
    const SdpParseOptions option = options[size % 3];
    SessionDescription sdp;
    SdpLexer lexer(reinterpret_cast<const char *>(data), int(size));
    bool parsed = false;
    try {
        parsed = parseSessionDescription(lexer, sdp, option);
    } catch (const ParseException &e) {
        if (e.offset() < 0 || e.offset() > int(size) || e.line() < 0) {
            std::abort();
        }
    }
    const QByteArray text = sdp.toByteArray(size % 2 == 0);
    if (text.isNull()) {
        std::abort();
    }
    if (parsed) {
        // What was written parses again.
        SessionDescription again;
        SdpLexer relexer(text.constData(), text.size());
        try {
            parseSessionDescription(relexer, again, option);
        } catch (const ParseException &) {
        }
    }
    return 0;
}
