/*
 * Runs the server end of RTSP for one client connection. Received bytes go through an HTTP-style
 * request parser, and a complete request is dispatched by method name to an application callback,
 * which answers through the reply functions. These build their text in one buffer inside the
 * connection's state and hand it to the send callback. The CSeq and the session are shared state:
 * dispatch sets them anew for each request before any reply, because the reply lines are made from
 * them. The parser is reset only after the callback has returned, since the callback works on the
 * request the parser holds.
 */
#ifndef _DEFAULT_SOURCE
#define _DEFAULT_SOURCE /* strncasecmp */
#endif
#include "rtspsrv.h"
#include "httpmsg.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

/* In milliseconds, like the session's timeout field; the Session line shows it as 60 seconds. */
#define SESSION_TIMEOUT_DEFAULT 60000

/* State of one connection. It serves one request at a time: reply, cseq and session all belong to
   the request being answered, so a reply must be made before the next request is dispatched. */
struct rtspsrv
{
    /* Entries may be NULL: a missing close is skipped, a missing send makes replies fail with -1,
       a missing options gets a built-in answer, and the other methods are answered 501. */
    struct rtspsrv_handler handler;
    void *param;
    void *sendparam;
    struct httpmsg_parser *parser;
    /* An empty id means no session. It is filled from the request's Session header or by
       rtspsrv_reply_setup, and emptied when the next request is dispatched. */
    struct rtsphdr_session session;
    unsigned int cseq;
    /* Head and body of a reply share this buffer, and one byte is kept for the terminator. */
    char reply[RTSPSRV_REPLY_MAX];
    char ip[RTSPSRV_ADDRESS_MAX + 1];
    unsigned short port;
    int broken; /* met bytes that are no request: answered 400, takes no more */
};

/* The handler table and the address are copied, so the caller's own may go away afterwards. A NULL
   handler leaves the zeroed table from calloc, and an address longer than RTSPSRV_ADDRESS_MAX is
   cut. Returns NULL when memory or the parser cannot be had, with nothing left allocated. */
struct rtspsrv *rtspsrv_create(const char *ip, unsigned short port, const struct rtspsrv_handler *handler,
                               void *param, void *sendparam)
{
    struct rtspsrv *rtsp = calloc(1, sizeof(*rtsp));
    if (!rtsp)
        return NULL;
    rtsp->parser = httpmsg_parser_create(HTTPMSG_REQUEST, NULL, NULL);
    if (!rtsp->parser) {
        free(rtsp);
        return NULL;
    }
    if (handler)
        rtsp->handler = *handler;
    rtsp->param = param;
    rtsp->sendparam = sendparam;
    snprintf(rtsp->ip, sizeof(rtsp->ip), "%s", ip ? ip : "");
    rtsp->port = port;
    return rtsp;
}

int rtspsrv_destroy(struct rtspsrv *rtsp)
{
    if (!rtsp)
        return 0;
    /* The callback runs first, while the connection is still whole; the caller must not use rtsp
       after this function, whatever the callback does. */
    if (rtsp->handler.close)
        rtsp->handler.close(rtsp->sendparam);
    httpmsg_parser_destroy(rtsp->parser);
    free(rtsp);
    return 0;
}

/* The string returned lives inside rtsp and ends with it. */
const char *rtspsrv_get_client(struct rtspsrv *rtsp, unsigned short *port)
{
    if (port)
        *port = rtsp->port;
    return rtsp->ip;
}

/* Hands out a copy, so later requests do not change what the caller holds. */
int rtspsrv_get_session(struct rtspsrv *rtsp, struct rtsphdr_session *session)
{
    if (!rtsp || !session)
        return -EINVAL;
    *session = rtsp->session;
    return 0;
}

/* Holds only for the request being answered, because dispatch puts the default back for the next
   one. It has to be called before the reply, which prints whole seconds: 1500 goes out as
   timeout=1. */
int rtspsrv_set_session_timeout(struct rtspsrv *rtsp, int milliseconds)
{
    if (!rtsp || milliseconds < 0)
        return -EINVAL;
    rtsp->session.timeout = milliseconds;
    return 0;
}

int rtspsrv_send(struct rtspsrv *rtsp, const void *data, size_t bytes)
{
    if (!rtsp->handler.send)
        return -1;
    return rtsp->handler.send(rtsp->sendparam, data, bytes);
}

/* ---- replies ----------------------------------------------------------- */

static const char *reason_phrase(int code)
{
    /* Codes that RTSP adds or words differently are settled here, before the HTTP table is asked:
       451 and 505 exist in HTTP too, but with other phrases. */
    switch (code) {
    case 451:
        return "Parameter Not Understood";
    case 452:
        return "Conference Not Found";
    case 453:
        return "Not Enough Bandwidth";
    case 454:
        return "Session Not Found";
    case 455:
        return "Method Not Valid in This State";
    case 456:
        return "Header Field Not Valid for Resource";
    case 457:
        return "Invalid Range";
    case 458:
        return "Parameter Is Read-Only";
    case 459:
        return "Aggregate Operation Not Allowed";
    case 460:
        return "Only Aggregate Operation Allowed";
    case 461:
        return "Unsupported Transport";
    case 462:
        return "Destination Unreachable";
    case 505:
        return "RTSP Version Not Supported";
    case 551:
        return "Option not supported";
    default:
        return httpmsg_reason_phrase(code);
    }
}

/* Appends formatted text at *len; -1 when it does not fit in the reply. */
static int put(struct rtspsrv *rtsp, int *len, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(rtsp->reply + *len, sizeof(rtsp->reply) - (size_t)*len, fmt, ap);
    va_end(ap);
    /* vsnprintf returns the length the text needs without its terminator, so n equal to the room
       left already means a cut text: with 24 bytes left, 23 characters fit and 24 do not. *len is
       left alone then, and the caller must drop or restart the reply. */
    if (n < 0 || (size_t)n >= sizeof(rtsp->reply) - (size_t)*len)
        return -1;
    *len += n;
    return 0;
}

/* Status line, CSeq, Date and, with a session, the Session line. */
static int put_common(struct rtspsrv *rtsp, int *len, int code)
{
    char date[30];
    if (!httpmsg_format_date(time(NULL), date))
        return -1;
    if (put(rtsp, len, "RTSP/1.0 %d %s\r\nCSeq: %u\r\nDate: %s\r\n", code, reason_phrase(code), rtsp->cseq,
            date) < 0)
        return -1;
    /* rtspsrv_reply_setup relies on this test: it stores the new id first, and the line then
       appears in its own reply. */
    if (rtsp->session.session[0] &&
        put(rtsp, len, "Session: %s;timeout=%d\r\n", rtsp->session.session, rtsp->session.timeout / 1000) < 0)
        return -1;
    return 0;
}

/* Starts again at offset 0, overwriting whatever the failed reply had put in the buffer. It sends
   directly instead of through send_reply, which would call back here if even this text did not
   fit. */
static int send_too_large(struct rtspsrv *rtsp)
{
    int len = 0;
    if (put_common(rtsp, &len, 513) < 0 || put(rtsp, &len, "Content-Length: 0\r\n\r\n") < 0)
        return -1;
    return rtspsrv_send(rtsp, rtsp->reply, (size_t)len);
}

/* Sends the common lines, `headers` (complete lines or NULL) and the body;
 * a reply that does not fit in the buffer goes out as 513. */
static int send_reply(struct rtspsrv *rtsp, int code, const char *headers, const void *body, int bytes)
{
    int len = 0;
    if (bytes < 0)
        return -1;
    /* Content-Length and the blank line come last, so the caller's header lines land inside the
       head. The body must leave one byte free: with a head of 200 bytes, 823 bytes of body fit and
       824 turn the reply into a 513. */
    if (put_common(rtsp, &len, code) < 0 || (headers && put(rtsp, &len, "%s", headers) < 0) ||
        put(rtsp, &len, "Content-Length: %d\r\n\r\n", bytes) < 0 ||
        (size_t)bytes >= sizeof(rtsp->reply) - (size_t)len)
        return send_too_large(rtsp);
    /* A reply without a body passes NULL here, which memcpy must not get. */
    if (bytes > 0)
        memcpy(rtsp->reply + len, body, (size_t)bytes);
    return rtspsrv_send(rtsp, rtsp->reply, (size_t)len + (size_t)bytes);
}

int rtspsrv_reply_status(struct rtspsrv *rtsp, int code)
{
    return send_reply(rtsp, code, NULL, NULL, 0);
}

int rtspsrv_reply_headers(struct rtspsrv *rtsp, int code, const char *headers)
{
    return send_reply(rtsp, code, headers, NULL, 0);
}

int rtspsrv_reply_describe(struct rtspsrv *rtsp, int code, const char *sdp)
{
    return rtspsrv_reply_describe_base(rtsp, code, NULL, sdp);
}

/* Writes its own head instead of using put_common, so the reply carries no Session line. Codes
   other than 200 go out as a plain status reply, and base and sdp are then ignored. */
int rtspsrv_reply_describe_base(struct rtspsrv *rtsp, int code, const char *base, const char *sdp)
{
    if (code != 200)
        return rtspsrv_reply_status(rtsp, code);
    char date[30];
    if (!httpmsg_format_date(time(NULL), date))
        return -1;
    int len = 0;
    if (!sdp)
        sdp = "";
    if (put(rtsp, &len, "RTSP/1.0 200 OK\r\nCSeq: %u\r\nDate: %s\r\n", rtsp->cseq, date) < 0 ||
        (base && put(rtsp, &len, "Content-Base: %s\r\n", base) < 0) ||
        put(rtsp, &len, "Content-Type: application/sdp\r\nContent-Length: %u\r\n\r\n%s",
            (unsigned int)strlen(sdp), sdp) < 0)
        return send_too_large(rtsp);
    return rtspsrv_send(rtsp, rtsp->reply, (size_t)len);
}

/* Fails with -1, sending nothing, when the id is NULL or longer than RTSPSRV_SESSION_MAX, or when
   the transport line does not fit. The caller must then still answer the request in another way. */
int rtspsrv_reply_setup(struct rtspsrv *rtsp, int code, const char *session, const char *transport)
{
    char line[RTSPSRV_REPLY_MAX];
    if (!session || strlen(session) > RTSPSRV_SESSION_MAX)
        return -1;
    int n = snprintf(line, sizeof(line), "Transport: %s\r\n", transport ? transport : "");
    if (n < 0 || (size_t)n >= sizeof(line))
        return -1;
    /* Stored before send_reply because put_common reads the id from here. The length was checked
       above, so the copy fits with its terminator. */
    memcpy(rtsp->session.session, session, strlen(session) + 1);
    return send_reply(rtsp, code, line, NULL, 0);
}

/* "Range: npt=a-b\r\n" with seconds to the millisecond; empty without start. */
static int range_line(char *line, size_t size, const int64_t *start, const int64_t *end)
{
    /* With start 1500 and end 12000 the line is "Range: npt=1.500-12.000"; without end it is
       "Range: npt=1.500-", an open range. An end without a start is ignored. */
    int n;
    if (!start)
        n = snprintf(line, size, "%s", "");
    else if (end)
        n = snprintf(line, size, "Range: npt=%.3f-%.3f\r\n", (double)*start / 1000.0, (double)*end / 1000.0);
    else
        n = snprintf(line, size, "Range: npt=%.3f-\r\n", (double)*start / 1000.0);
    return n < 0 || (size_t)n >= size ? -1 : n;
}

int rtspsrv_reply_play(struct rtspsrv *rtsp, int code, const int64_t *start, const int64_t *end,
                       const char *rtpinfo)
{
    char lines[RTSPSRV_REPLY_MAX];
    int n = range_line(lines, sizeof(lines), start, end);
    if (n < 0)
        return send_too_large(rtsp);
    /* Appended right behind the Range line; n is 0 when there is no start, so RTP-Info then comes
       first. */
    if (rtpinfo) {
        int m = snprintf(lines + n, sizeof(lines) - (size_t)n, "RTP-Info: %s\r\n", rtpinfo);
        if (m < 0 || (size_t)m >= sizeof(lines) - (size_t)n)
            return send_too_large(rtsp);
    }
    return send_reply(rtsp, code, lines, NULL, 0);
}

int rtspsrv_reply_record(struct rtspsrv *rtsp, int code, const int64_t *start, const int64_t *end)
{
    /* Room enough for any pair of 64-bit values: at most 21 characters a number, under 60 for the
       whole line. */
    char line[128];
    if (range_line(line, sizeof(line), start, end) < 0)
        return -1;
    return send_reply(rtsp, code, line, NULL, 0);
}

/* The 200 reply has CSeq and Date as its only header lines; other codes take the common path
   through send_reply. */
int rtspsrv_reply_announce(struct rtspsrv *rtsp, int code)
{
    if (code != 200)
        return rtspsrv_reply_status(rtsp, code);
    char date[30];
    if (!httpmsg_format_date(time(NULL), date))
        return -1;
    int len = 0;
    if (put(rtsp, &len, "RTSP/1.0 200 OK\r\nCSeq: %u\r\nDate: %s\r\n\r\n", rtsp->cseq, date) < 0)
        return -1;
    return rtspsrv_send(rtsp, rtsp->reply, (size_t)len);
}

int rtspsrv_reply_options(struct rtspsrv *rtsp, int code)
{
    return send_reply(
        rtsp, code,
        "Public: DESCRIBE,SETUP,TEARDOWN,PLAY,PAUSE,ANNOUNCE,RECORD,GET_PARAMETER,SET_PARAMETER\r\n", NULL,
        0);
}

int rtspsrv_reply_get_parameter(struct rtspsrv *rtsp, int code, const void *content, int bytes)
{
    static const char *const echoed[] = {"Content-Type", "Content-Encoding", "Content-Language"};
    char lines[RTSPSRV_REPLY_MAX];
    int n = 0;
    /* send_reply gets this as a string even when the request had none of the three headers, so it
       must start out empty. */
    lines[0] = '\0';
    for (size_t i = 0; i < sizeof(echoed) / sizeof(echoed[0]); i++) {
        /* The values come from the request, not from the content given here: the reply describes
           its body with the type the client named for its own. The caller must therefore answer in
           that type, and before the parser is reset. */
        const char *v = httpmsg_get_header(rtsp->parser, echoed[i]);
        if (!v)
            continue;
        int m = snprintf(lines + n, sizeof(lines) - (size_t)n, "%s: %s\r\n", echoed[i], v);
        if (m < 0 || (size_t)m >= sizeof(lines) - (size_t)n)
            return send_too_large(rtsp);
        n += m;
    }
    /* Without content the length is forced to 0, whatever bytes says, so that no body is copied
       from NULL. */
    return send_reply(rtsp, code, lines, content, content ? bytes : 0);
}

/* ---- request dispatch -------------------------------------------------- */

static const char *session_id(struct rtspsrv *rtsp)
{
    /* NULL instead of an empty string, so that the methods that need a session, and the callbacks,
       can test for none by the pointer alone. */
    return rtsp->session.session[0] ? rtsp->session.session : NULL;
}

/* Returns 1 with *start set in milliseconds, or 0 with *start untouched. A Range that cannot be
   parsed counts as absent, so the request goes on without a start instead of being refused. */
static int get_range(struct rtspsrv *rtsp, int64_t *start)
{
    struct rtsphdr_range range;
    const char *v = httpmsg_get_header(rtsp->parser, "Range");
    if (!v || rtsphdr_parse_range(v, &range) < 0)
        return 0;
    *start = range.from;
    return 1;
}

/* *scale is written only when 1 is returned; the caller passes NULL on otherwise. */
static int get_scale(struct rtspsrv *rtsp, double *scale)
{
    const char *v = httpmsg_get_header(rtsp->parser, "Scale");
    if (!v)
        return 0;
    *scale = strtod(v, NULL);
    return 1;
}

static int on_describe(struct rtspsrv *rtsp, const char *uri)
{
    if (!rtsp->handler.describe)
        return rtspsrv_reply_status(rtsp, 501);
    return rtsp->handler.describe(rtsp->param, rtsp, uri);
}

static int on_setup(struct rtspsrv *rtsp, const char *uri)
{
    struct rtspsrv_transport transports[RTSPSRV_TRANSPORT_MAX];
    size_t count = 0;
    if (!rtsp->handler.setup)
        return rtspsrv_reply_status(rtsp, 501);
    /* RFC 2326 12.39: the client lists the transports it accepts in the
     * order it prefers them; a choice this server cannot read (an unknown
     * protocol or profile, a malformed parameter) is passed over, and only
     * a list without any it can read is refused here */
    const char *v = httpmsg_get_header(rtsp->parser, "Transport");
    while (v && *v && count < RTSPSRV_TRANSPORT_MAX) {
        /* The parser gets the text from this choice to the end of the header, not a string cut at
           the comma. A choice passed over leaves count as it is, so the next one overwrites its
           slot and the array has no gaps. */
        if (rtsphdr_parse_transport(v, &transports[count]) == 0 &&
            transports[count].transport != RTSP_TRANSPORT_UNKNOWN)
            count++;
        /* Steps to the next comma whether or not the choice was taken. With three choices of which
           the second is unreadable, the callback gets two, still in the client's order. */
        v = strchr(v, ',');
        if (v)
            v++;
    }
    if (count == 0)
        return rtspsrv_reply_status(rtsp, 461);
    return rtsp->handler.setup(rtsp->param, rtsp, uri, session_id(rtsp), transports, count);
}

/* PLAY and RECORD callbacks have the same signature, which lets one function serve both. A missing
   callback is reported before a missing session, so a method that is not offered gives 501 and not
   454. */
static int on_play_or_record(struct rtspsrv *rtsp, const char *uri, int record)
{
    int (*cb)(void *, struct rtspsrv *, const char *, const char *, const int64_t *, const double *) =
        record ? rtsp->handler.record : rtsp->handler.play;
    if (!cb)
        return rtspsrv_reply_status(rtsp, 501);
    if (!session_id(rtsp))
        return rtspsrv_reply_status(rtsp, 454);
    /* Left unset when the header is absent; the has_ flags make sure that the callback then sees
       NULL and not this memory. The pointers are good only during the callback. */
    int64_t start;
    double scale;
    int has_scale = get_scale(rtsp, &scale);
    int has_start = get_range(rtsp, &start);
    return cb(rtsp->param, rtsp, uri, session_id(rtsp), has_start ? &start : NULL, has_scale ? &scale : NULL);
}

static int on_play(struct rtspsrv *rtsp, const char *uri)
{
    return on_play_or_record(rtsp, uri, 0);
}

static int on_record(struct rtspsrv *rtsp, const char *uri)
{
    return on_play_or_record(rtsp, uri, 1);
}

/* As for PLAY, 501 comes before 454; the start is optional here too. */
static int on_pause(struct rtspsrv *rtsp, const char *uri)
{
    if (!rtsp->handler.pause)
        return rtspsrv_reply_status(rtsp, 501);
    if (!session_id(rtsp))
        return rtspsrv_reply_status(rtsp, 454);
    int64_t start;
    int has_start = get_range(rtsp, &start);
    return rtsp->handler.pause(rtsp->param, rtsp, uri, session_id(rtsp), has_start ? &start : NULL);
}

static int on_teardown(struct rtspsrv *rtsp, const char *uri)
{
    if (!rtsp->handler.teardown)
        return rtspsrv_reply_status(rtsp, 501);
    if (!session_id(rtsp))
        return rtspsrv_reply_status(rtsp, 454);
    return rtsp->handler.teardown(rtsp->param, rtsp, uri, session_id(rtsp));
}

static int on_announce(struct rtspsrv *rtsp, const char *uri)
{
    struct httpmsg_content_type type;
    if (!rtsp->handler.announce)
        return rtspsrv_reply_status(rtsp, 501);
    const char *v = httpmsg_get_header(rtsp->parser, "Content-Type");
    /* Type and subtype are compared without regard to case, as media types are. A missing or
       unreadable header gets the same 406 as a wrong type, so the callback never sees a body that
       was not declared as SDP. */
    if (!v || httpmsg_parse_content_type(v, &type) < 0 || strcasecmp(type.type, "application") != 0 ||
        strcasecmp(type.subtype, "sdp") != 0)
        return rtspsrv_reply_status(rtsp, 406);
    return rtsp->handler.announce(rtsp->param, rtsp, uri, (const char *)httpmsg_get_content(rtsp->parser));
}

static int on_options(struct rtspsrv *rtsp, const char *uri)
{
    /* Connection, Require, Proxy-Require and Proxy-Authenticate carry no
     * option this server supports; they are not checked */
    if (rtsp->handler.options)
        return rtsp->handler.options(rtsp->param, rtsp, uri);
    return rtspsrv_reply_options(rtsp, 200);
}

static int content_bytes(struct rtspsrv *rtsp)
{
    int64_t n = httpmsg_get_content_length(rtsp->parser);
    return n > 0 ? (int)n : 0; /* the parser caps messages far below INT_MAX */
}

static int on_get_parameter(struct rtspsrv *rtsp, const char *uri)
{
    if (!rtsp->handler.get_parameter)
        return rtspsrv_reply_status(rtsp, 501);
    /* No session is demanded here, nor for SET_PARAMETER: the callback gets NULL for the id when
       the request named none. */
    return rtsp->handler.get_parameter(rtsp->param, rtsp, uri, session_id(rtsp),
                                       httpmsg_get_content(rtsp->parser), content_bytes(rtsp));
}

static int on_set_parameter(struct rtspsrv *rtsp, const char *uri)
{
    if (!rtsp->handler.set_parameter)
        return rtspsrv_reply_status(rtsp, 501);
    return rtsp->handler.set_parameter(rtsp->param, rtsp, uri, session_id(rtsp),
                                       httpmsg_get_content(rtsp->parser), content_bytes(rtsp));
}

/* Searched from top to bottom by dispatch, so the order carries no meaning. A new method needs an
   entry here and also its name in the Public line of rtspsrv_reply_options. */
static const struct
{
    const char *method;
    int (*handle)(struct rtspsrv *rtsp, const char *uri);
} methods[] = {
    {"ANNOUNCE", on_announce},
    {"DESCRIBE", on_describe},
    {"GET_PARAMETER", on_get_parameter},
    {"OPTIONS", on_options},
    {"PAUSE", on_pause},
    {"PLAY", on_play},
    {"RECORD", on_record},
    {"SET_PARAMETER", on_set_parameter},
    {"SETUP", on_setup},
    {"TEARDOWN", on_teardown},
};

/* A CSeq is decimal digits (RFC 2326 12.17) and fits in 32 bits; -1 for
 * anything else. */
static int parse_cseq(const char *v, unsigned int *cseq)
{
    unsigned int n = 0;
    if (!v || !*v)
        return -1;
    for (; *v; v++) {
        if (*v < '0' || *v > '9')
            return -1;
        unsigned int digit = (unsigned int)(*v - '0');
        /* Tests before multiplying, as unsigned overflow would wrap silently. With 32-bit values,
           n = 429496729 accepts a 5, giving 4294967295, but for a 6 the limit drops to 429496728
           and the number is refused. */
        if (n > (UINT_MAX - digit) / 10)
            return -1;
        n = n * 10 + digit;
    }
    *cseq = n;
    return 0;
}

/* The CSeq of the request for its reply: 0 when missing or malformed. */
static int take_cseq(struct rtspsrv *rtsp)
{
    /* Cleared first because parse_cseq writes only on success; the number of the previous request
       would otherwise show up in this reply. */
    rtsp->cseq = 0;
    return parse_cseq(httpmsg_get_header(rtsp->parser, "CSeq"), &rtsp->cseq);
}

/* RFC 2326 12.32: the server supports no option tag, so a request that
 * requires any is refused with 551, the tags named in Unsupported. Writes
 * that line into `line`; 0 when the request requires nothing. */
static int unsupported_line(struct rtspsrv *rtsp, char *line, size_t size)
{
    static const char name[] = "Unsupported: ";
    const size_t start = sizeof(name) - 1;
    size_t len = start;
    int required = 0;
    /* The name is always written, even if nothing is required, and the caller goes by the return
       value. Two headers "Require: a" and "Require: b" give "Unsupported: a, b". */
    memcpy(line, name, start);
    for (size_t i = 0; i < httpmsg_get_header_count(rtsp->parser); i++) {
        const char *header, *value;
        if (httpmsg_get_header_at(rtsp->parser, i, &header, &value) < 0 ||
            strcasecmp(header, "Require") != 0 || !*value)
            continue;
        required = 1;
        const size_t n = strlen(value);
        /* len has moved past the name only once a tag has been stored, so the first one gets no
           comma. */
        const size_t separator = len > start ? 2 : 0;
        /* tags past the room of a reply go unnamed; the request is refused all the same */
        if (len + separator + n + sizeof("\r\n") > size)
            continue;
        memcpy(line + len, ", ", separator);
        memcpy(line + len + separator, value, n);
        len += separator + n;
    }
    memcpy(line + len, "\r\n", sizeof("\r\n"));
    return required;
}

/* RTSP 1.x and 2.0 are served (the answers are RTSP/1.0); a later version
 * is refused. */
static int version_served(int major, int minor)
{
    /* Versions 1.0, 1.1 and 2.0 pass; 0.9, 2.1 and 3.0 do not. */
    return major == 1 || (major == 2 && minor == 0);
}

/* RFC 2326 6.1 and 7.1: the request line ends in "RTSP/" and the version;
 * another protocol's request ("HTTP/1.1", "FOO/1.0") is no RTSP request at
 * all, whatever version it names. Compared as written, as RFC 7826 20.2.1
 * spells the name. */
static int protocol_is_rtsp(const char *protocol)
{
    return strcmp(protocol, "RTSP") == 0;
}

/* Checks the request in a fixed order and answers the first failure itself; what passes goes to
   the method's function, whose result is returned. */
static int dispatch(struct rtspsrv *rtsp)
{
    char protocol[HTTPMSG_PROTOCOL_MAX + 1];
    /* Half a reply, so that the status, CSeq, Date and length lines fit beside it and a long list
       of tags cannot turn the 551 into a 513. */
    char unsupported[RTSPSRV_REPLY_MAX / 2];
    int major = 0, minor = 0;

    /* the CSeq goes into every reply, the version error included */
    int cseq_ok = take_cseq(rtsp) == 0;
    /* Cleared before the first possible reply, or an early error would carry the session of the
       previous request. */
    rtsp->session.session[0] = '\0';
    rtsp->session.timeout = SESSION_TIMEOUT_DEFAULT;

    httpmsg_get_version(rtsp->parser, protocol, &major, &minor);
    /* The name is judged before the version: "HTTP/1.1" gets 400, whereas "RTSP/3.0" gets 505. */
    if (!protocol_is_rtsp(protocol))
        return rtspsrv_reply_status(rtsp, 400);
    if (!version_served(major, minor))
        return rtspsrv_reply_status(rtsp, 505);
    /* Held back until the version is settled, so a request with both faults gets 505, with CSeq 0. */
    if (!cseq_ok)
        return rtspsrv_reply_status(rtsp, 400);
    if (unsupported_line(rtsp, unsupported, sizeof(unsupported)))
        return send_reply(rtsp, 551, unsupported, NULL, 0);

    const char *session = httpmsg_get_header(rtsp->parser, "Session");
    /* The parser writes straight into the state and may have filled part of it before failing, so
       both fields are put back. The request then counts as having no session, and methods that
       need one answer 454. */
    if (session && rtsphdr_parse_session(session, &rtsp->session) < 0) {
        rtsp->session.session[0] = '\0';
        rtsp->session.timeout = SESSION_TIMEOUT_DEFAULT;
    }

    const char *method = httpmsg_get_method(rtsp->parser);
    const char *uri = httpmsg_get_uri(rtsp->parser);
    /* RFC 2326 6.1: method names are case-sensitive; "options" is an
     * extension method this server does not know */
    for (size_t i = 0; i < sizeof(methods) / sizeof(methods[0]); i++) {
        if (!strcmp(method, methods[i].method))
            return methods[i].handle(rtsp, uri);
    }
    return rtspsrv_reply_status(rtsp, 501);
}

/* Bytes the parser refuses: the client is told (with the CSeq when it came
 * before the fault) that the server stops reading it, rather than finding
 * its connection closed without a word. */
static void reply_malformed(struct rtspsrv *rtsp)
{
    /* The result is ignored: a 400 goes out in either case, with CSeq 0 if none was read. */
    take_cseq(rtsp);
    /* This path does not pass through dispatch, so the session of an earlier request is still in
       place. */
    rtsp->session.session[0] = '\0';
    send_reply(rtsp, 400, "Connection: close\r\n", NULL, 0);
}

/* Handles at most one request a call. If *bytes comes back above zero after a complete one, the
   caller passes the rest in again. */
int rtspsrv_input(struct rtspsrv *rtsp, const void *data, size_t *bytes)
{
    int r = httpmsg_parser_input(rtsp->parser, data, bytes);
    /* The flag lets the 400 go out once only, however often the caller feeds more bytes. The
       result of sending it is dropped, since the parser's error is what the caller must see. */
    if (r < 0 && !rtsp->broken) {
        rtsp->broken = 1;
        reply_malformed(rtsp);
    }
    if (r != 0)
        return r;
    r = dispatch(rtsp);
    /* Done whatever dispatch returned, so a failed send does not leave the old request in the
       parser. It also means that a method callback must not destroy rtsp. */
    httpmsg_parser_reset(rtsp->parser);
    return r;
}

int rtspsrv_is_broken(const struct rtspsrv *rtsp)
{
    return rtsp->broken;
}
