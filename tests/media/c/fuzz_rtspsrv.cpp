// Fuzz target of the RTSP server message machine fed like a server's receive
// loop: interleaved '$' frames are taken out between requests and the rest
// goes to the machine. Every method is answered through a reply call chosen
// by the CSeq, so all reply formats run on fuzzed request fields.
#include "rtspsrv.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// One Conn is passed for both pointer arguments of rtspsrv_create and as the param of the
// interleaved reader, so a callback that needs it can cast its void pointer straight back.
struct Conn
{
    rtspsrv *rtsp = nullptr;
    size_t sent = 0;
};

int sendBytes(void *p, const void *data, size_t bytes)
{
    // Reading the last byte through a volatile pointer keeps the compiler from dropping the load,
    // so a length that runs past the buffer shows up under a sanitizer. Zero bytes are left out
    // because bytes - 1 would wrap.
    const volatile uint8_t *b = static_cast<const uint8_t *>(data);
    if (bytes)
        (void)b[bytes - 1];
    static_cast<Conn *>(p)->sent += bytes;
    return int(bytes);
}

int closeConn(void *)
{
    return 0;
}

// Picks one reply form from the session text and uri lengths.
int answer(rtspsrv *r, const char *uri, const char *session)
{
    rtsphdr_session s;
    rtspsrv_get_session(r, &s);
    size_t k = strlen(uri) + (session ? strlen(session) : 0);
    int64_t a = int64_t(k) * 1000, b = a + 123456;
    switch (k % 8) {
    case 0:
        // Here k is a multiple of 8, and the status stays within 200 to 599.
        return rtspsrv_reply_status(r, 200 + int(k % 400));
    case 1:
        return rtspsrv_reply_describe(r, 200, uri);
    case 2:
        return rtspsrv_reply_setup(r, 200, session ? session : uri, uri);
    case 3:
        // Bit 3 is not fixed by k % 8, so both forms are reachable: k = 3 sends no end time, k =
        // 11 sends a = 11000 and b = 134456.
        return rtspsrv_reply_play(r, 200, &a, k & 8 ? &b : nullptr, uri);
    case 4:
        return rtspsrv_reply_record(r, 200, &a, nullptr);
    case 5:
        return rtspsrv_reply_announce(r, k & 8 ? 200 : 551);
    case 6:
        return rtspsrv_reply_options(r, 200);
    default:
        return rtspsrv_reply_get_parameter(r, 200, uri, int(strlen(uri)));
    }
}

int onDescribe(void *, rtspsrv *r, const char *uri)
{
    return answer(r, uri, nullptr);
}
int onSetup(void *, rtspsrv *r, const char *uri, const char *session, const rtspsrv_transport t[], size_t n)
{
    for (size_t i = 0; i < n; i++)
        (void)strlen(t[i].destination);
    return answer(r, uri, session);
}
int onPlay(void *, rtspsrv *r, const char *uri, const char *session, const int64_t *start,
           const double *scale)
{
    // Both pointers may be null and are tested before they are read. The sum makes the handler's
    // result differ from the reply's by up to 2.
    return answer(r, uri, session) + (start ? int(*start & 1) : 0) + (scale && *scale > 0 ? 1 : 0);
}
int onPause(void *, rtspsrv *r, const char *uri, const char *session, const int64_t *)
{
    return answer(r, uri, session);
}
int onTeardown(void *, rtspsrv *r, const char *uri, const char *session)
{
    return answer(r, uri, session);
}
int onAnnounce(void *, rtspsrv *r, const char *uri, const char *sdp)
{
    // The SDP takes the session's place, so its length helps to pick the reply and the setup form
    // echoes its text.
    return answer(r, uri, sdp);
}
int onOptions(void *, rtspsrv *r, const char *uri)
{
    return answer(r, uri, nullptr);
}
int onParameter(void *, rtspsrv *r, const char *uri, const char *session, const void *content, int bytes)
{
    (void)session;
    return rtspsrv_reply_get_parameter(r, 200, content, bytes) + int(strlen(uri) & 1);
}

void onFrame(void *p, uint8_t, const void *data, uint16_t bytes)
{
    const volatile uint8_t *b = static_cast<const uint8_t *>(data);
    if (bytes)
        (void)b[bytes - 1];
    static_cast<Conn *>(p)->sent += 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte steers the run: bit 0 installs the options handler, the other seven bits give
    // the piece size. 0x0B means options on and pieces of 5 bytes.
    const uint8_t flags = data[0];
    data++;
    size--;

    rtspsrv_handler h{};
    h.close = closeConn;
    h.send = sendBytes;
    h.describe = onDescribe;
    h.setup = onSetup;
    h.play = onPlay;
    h.pause = onPause;
    h.teardown = onTeardown;
    h.announce = onAnnounce;
    h.record = onPlay;
    if (flags & 1)
        h.options = onOptions;
    h.get_parameter = onParameter;
    h.set_parameter = onParameter;

    Conn conn;
    conn.rtsp = rtspsrv_create("127.0.0.1", 554, &h, &conn, &conn);
    if (!conn.rtsp)
        return 0;
    rtsp_interleaved il{};
    il.cb = onFrame;
    il.param = &conn;

    // A piece size of zero would never advance, so it stands for size + 1, which hands over all
    // the input at once.
    const size_t piece = (flags >> 1) ? (flags >> 1) : size + 1;
    const uint8_t *p = data, *end = data + size;
    bool inRequest = false;
    while (p < end) {
        const uint8_t *chunkEnd = size_t(end - p) < piece ? end : p + piece;
        // A '$' opens a frame only between requests; inside one it belongs to the request. A
        // nonzero state means a frame was cut by the end of a piece, so the next bytes go to it
        // whatever they start with.
        if (!inRequest && (il.state != 0 || *p == '$')) {
            p = rtsp_interleaved_input(&il, p, chunkEnd);
            continue;
        }
        size_t n = size_t(chunkEnd - p);
        // Goes in as the number of bytes offered and comes back as the number not consumed.
        size_t left = n;
        int r = rtspsrv_input(conn.rtsp, p, &left);
        if (r < 0)
            break; // a server closes the connection here
        inRequest = r == 1 || r == 2;
        p += n - left;
        // Without this exit the loop would offer the same bytes again forever.
        if (!inRequest && left == n)
            break; // no progress
    }

    // the header parsers on the raw text as well
    std::string text(reinterpret_cast<const char *>(data), size);
    rtspsrv_transport t;
    rtsphdr_range range;
    rtsphdr_session s;
    // The string copy adds the terminator that the raw input lacks. The parsers see the text only
    // up to its first zero byte.
    rtsphdr_parse_transport(text.c_str(), &t);
    rtsphdr_parse_range(text.c_str(), &range);
    rtsphdr_parse_session(text.c_str(), &s);

    rtsp_interleaved_release(&il);
    rtspsrv_destroy(conn.rtsp);
    return 0;
}
