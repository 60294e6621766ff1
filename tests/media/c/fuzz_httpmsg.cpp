// Fuzz target of the HTTP-style message parser. Byte 0 picks the mode, the
// body callback and the piece size; the rest is fed as a stream of messages,
// each completed one read through every lookup before the parser is reset.
#include "httpmsg.h"

#include <cstdint>
#include <cstring>
#include <string>

// Adds up the body bytes and reads each through a volatile pointer, so the compiler must keep the
// reads and a sanitizer can see one outside the buffer.
static int countBody(void *param, const void *data, size_t bytes)
{
    auto *total = static_cast<size_t *>(param);
    const volatile uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < bytes; i++)
        (void)p[i];
    *total += bytes;
    return 0;
}

static void readAll(httpmsg_parser *p)
{
    // One byte more than the longest protocol name, for the terminator.
    char proto[HTTPMSG_PROTOCOL_MAX + 1];
    int major = 0, minor = 0, v = 0;
    httpmsg_get_version(p, proto, &major, &minor);
    if (const char *m = httpmsg_get_method(p))
        (void)strlen(m);
    if (const char *u = httpmsg_get_uri(p))
        (void)strlen(u);
    if (const char *r = httpmsg_get_reason(p))
        (void)strlen(r);
    (void)httpmsg_reason_phrase(httpmsg_get_status_code(p));
    httpmsg_get_header_int(p, "Content-Length", &v);
    httpmsg_get_header_int(p, "CSeq", &v);
    for (size_t i = 0; i < httpmsg_get_header_count(p); i++) {
        const char *name = nullptr, *value = nullptr;
        if (httpmsg_get_header_at(p, i, &name, &value) == 0) {
            httpmsg_content_type ct;
            httpmsg_parse_content_type(value, &ct);
            (void)strlen(name);
        }
    }
    int64_t len = httpmsg_get_content_length(p);
    const volatile uint8_t *c = static_cast<const uint8_t *>(httpmsg_get_content(p));
    // The length must be positive first, since 0 would index the byte before the content.
    if (len > 0 && len <= HTTPMSG_MAX_MESSAGE)
        (void)c[len - 1];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    data++;
    size--;
    size_t bodyTotal = 0;
    // Flags 0x0B, for example, give a request parser with the body callback, fed 2 bytes at a
    // time.
    httpmsg_parser *p = httpmsg_parser_create(flags & 1 ? HTTPMSG_REQUEST : HTTPMSG_RESPONSE,
                                              flags & 2 ? countBody : nullptr, &bodyTotal);
    if (!p)
        return 0;
    // With the upper six bits zero the whole input goes in as one piece; the + 1 keeps the piece
    // size above zero.
    const size_t piece = (flags >> 2) ? (flags >> 2) : size + 1;
    size_t pos = 0;
    int messages = 0;
    // The cap on messages also ends the loop if completed messages consume nothing.
    while (pos < size && messages < 64) {
        size_t n = size - pos < piece ? size - pos : piece;
        size_t bytes = n;
        int r = httpmsg_parser_input(p, data + pos, &bytes);
        if (r < 0)
            break;
        if (r == 0) {
            readAll(p);
            httpmsg_parser_reset(p);
            messages++;
            // On completion bytes holds what was left unread: if a message ends after 6 of 10
            // bytes, it is 4, pos moves by 6 and the next message starts there.
            pos += n - bytes;
        } else {
            pos += n;
        }
    }
    // An empty input follows even after an error; if it completes a message, that one is read too.
    size_t zero = 0;
    if (httpmsg_parser_input(p, "", &zero) == 0)
        readAll(p);
    char date[30];
    time_t t = 0;
    // Up to sizeof(t) input bytes become the time, so negative and huge values reach the
    // formatter; missing bytes stay zero.
    std::memcpy(&t, data, size < sizeof(t) ? size : sizeof(t));
    httpmsg_format_date(t, date);
    httpmsg_parser_destroy(p);
    return 0;
}
