/*
 * Turns the text of RTSP Transport, Range and Session header values into structs, and cuts
 * interleaved binary frames out of a byte stream that arrives in pieces. The header parsers are
 * built on small readers that take a pointer to the text position and move it only on success, so
 * the parser above them checks which delimiter comes next. They return 0 when the text is accepted
 * and -1 when it is not, and after -1 the struct may be partly filled. The frame reader instead
 * keeps its progress in the caller's struct, so one frame can span several calls, and it hands
 * control back after each complete frame or at a byte that starts none.
 */
#ifndef _DEFAULT_SOURCE
#define _DEFAULT_SOURCE /* strncasecmp, timegm */
#endif
#include "rtspsrv.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/* Unsigned decimal of at most `max` value at *s; advances *s. */
static int read_uint(const char **s, long long max, long long *value)
{
    long long v = 0;
    const char *p = *s;
    if (*p < '0' || *p > '9')
        return -1;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        /* Checking after every digit keeps v within max before the next multiplication, so a long
           run of digits cannot overflow. With max 255, "256" goes 2, 25, 256 and is refused, with
           *s and *value left untouched. */
        if (v > max)
            return -1;
    }
    *s = p;
    *value = v;
    return 0;
}

/* "a-b" or "a" within [s, end); a single value gives (a, a + 1) or, for
 * ports, the even/odd pair around it. */
static int read_pair(const char *s, const char *end, long long max, int port_pair, long long *a, long long *b)
{
    if (read_uint(&s, max, a) < 0)
        return -1;
    /* With no second number the partner is derived: for ports, 5000 and 5001 both give the pair
       5000/5001, while a channel 2 gives 2/3. */
    if (s < end && *s == '-') {
        s++;
        if (read_uint(&s, max, b) < 0)
            return -1;
    } else if (port_pair) {
        *b = *a | 1;
        *a &= ~1LL;
    } else {
        *b = *a + 1;
    }
    /* The numbers must reach exactly to the end of the parameter, so "5000x" or "1-2-3" is
       refused. */
    return s == end ? 0 : -1;
}

/* Matches a parameter name without regard to case. A name that ends in '=' is matched as a prefix,
   with the value following it; a plain flag such as "append" must fill the whole parameter, so
   "appendix" does not match. A match also guarantees n >= strlen(name), which is why callers can
   subtract the name's length without underflow. */
static int param_is(const char *p, size_t n, const char *name)
{
    size_t len = strlen(name);
    return n >= len && !strncasecmp(p, name, len) && (name[len - 1] == '=' || n == len);
}

/* Refuses text that does not fit instead of cutting it short; n equal to size is already too long,
   because the terminator needs a byte. */
static int copy_text(char *dst, size_t size, const char *src, size_t n)
{
    if (n >= size)
        return -1;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return 0;
}

/* The transport spec a choice starts with (RFC 2326 12.39:
 * transport/profile[/lower-transport]); RTSP_TRANSPORT_UNKNOWN for another
 * (RTP/SAVP is RTP under another profile, not RTP/AVP). */
static int transport_kind(const char *s, size_t len)
{
    if (len == 7 && !strncasecmp(s, "RTP/AVP", 7))
        return RTSP_TRANSPORT_RTP_UDP;
    if (len == 11 && !strncasecmp(s, "RTP/AVP/UDP", 11))
        return RTSP_TRANSPORT_RTP_UDP;
    if (len == 11 && !strncasecmp(s, "RTP/AVP/TCP", 11))
        return RTSP_TRANSPORT_RTP_TCP;
    if (len == 11 && !strncasecmp(s, "RAW/RAW/UDP", 11))
        return RTSP_TRANSPORT_RAW;
    return RTSP_TRANSPORT_UNKNOWN;
}

int rtsphdr_parse_transport(const char *text, struct rtspsrv_transport *t)
{
    memset(t, 0, sizeof(*t));
    /* Channel 0 is a valid channel, so -1 marks that no interleaved parameter was given. */
    t->interleaved1 = -1;
    t->interleaved2 = -1;
    const char *s = text;
    /* Each pass handles one piece between semicolons. The first piece is the transport spec and
       the later ones are parameters in any order, where a repeated one overwrites the earlier
       value. */
    for (int first = 1;; first = 0) {
        while (is_blank(*s))
            s++;
        /* The comma is a stop as well, so only the first of several comma-separated transport
           choices is read. */
        size_t n = strcspn(s, ";,\r\n");
        const char *end = s + n;
        while (end > s && is_blank(end[-1]))
            end--;
        size_t len = (size_t)(end - s);
        long long a, b;

        if (first) {
            /* An unknown spec does not fail the parse; the caller has to look at the transport
               field. */
            t->transport = transport_kind(s, len);
        } else if (param_is(s, len, "unicast")) {
            t->multicast = 0;
        } else if (param_is(s, len, "multicast")) {
            t->multicast = 1;
        } else if (param_is(s, len, "destination=")) {
            if (copy_text(t->destination, sizeof(t->destination), s + 12, len - 12) < 0)
                return -1;
        } else if (param_is(s, len, "source=")) {
            if (copy_text(t->source, sizeof(t->source), s + 7, len - 7) < 0)
                return -1;
        } else if (param_is(s, len, "mode=")) {
            const char *m = s + 5;
            size_t ml = len - 5;
            /* The value is accepted with or without quotes; another mode leaves the field at its
               zeroed value and is no error. */
            if ((ml == 4 && !strncasecmp(m, "PLAY", 4)) || (ml == 6 && !strncasecmp(m, "\"PLAY\"", 6)))
                t->mode = RTSP_TRANSPORT_PLAY;
            else if ((ml == 6 && !strncasecmp(m, "RECORD", 6)) ||
                     (ml == 8 && !strncasecmp(m, "\"RECORD\"", 8)))
                t->mode = RTSP_TRANSPORT_RECORD;
        } else if (param_is(s, len, "append")) {
            t->append = 1;
        } else if (param_is(s, len, "interleaved=")) {
            if (read_pair(s + 12, end, 255, 0, &a, &b) < 0)
                return -1;
            t->interleaved1 = (int)a;
            t->interleaved2 = (int)b;
        } else if (param_is(s, len, "layers=")) {
            const char *v = s + 7;
            if (read_uint(&v, INT_MAX, &a) < 0 || v != end)
                return -1;
            t->layers = (int)a;
        } else if (param_is(s, len, "ttl=")) {
            const char *v = s + 4;
            if (read_uint(&v, 255, &a) < 0 || v != end)
                return -1;
            t->u1.multicast.ttl = (int)a;
        } else if (param_is(s, len, "port=")) {
            if (read_pair(s + 5, end, 65535, 1, &a, &b) < 0)
                return -1;
            t->u2.multicast.port1 = (unsigned short)a;
            t->u2.multicast.port2 = (unsigned short)b;
        } else if (param_is(s, len, "client_port=")) {
            if (read_pair(s + 12, end, 65535, 1, &a, &b) < 0)
                return -1;
            t->u1.rtp.client_port1 = (unsigned short)a;
            t->u1.rtp.client_port2 = (unsigned short)b;
        } else if (param_is(s, len, "server_port=")) {
            if (read_pair(s + 12, end, 65535, 1, &a, &b) < 0)
                return -1;
            t->u2.rtp.server_port1 = (unsigned short)a;
            t->u2.rtp.server_port2 = (unsigned short)b;
        } else if (param_is(s, len, "ssrc=") && len == 13) {
            uint32_t v = 0;
            int i;
            for (i = 5; i < 13; i++) {
                char c = s[i];
                int d = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
                if (d < 0)
                    break;
                v = v << 4 | (uint32_t)d;
            }
            /* The SSRC is stored only when all eight characters were hex digits, for example
               "ssrc=0000002A" gives 42. Otherwise the field stays 0 and parsing goes on, unlike a
               bad port or channel, which fails the header. */
            if (i == 13)
                t->ssrc = v;
        }
        /* anything else is a parameter this server does not use */

        s += n;
        /* A comma, line end or terminator ends the choice; only a semicolon leads to another
           parameter. */
        if (*s != ';')
            break;
        s++;
    }
    return 0;
}

/* ---- Range ------------------------------------------------------------- */

/* Fraction ".ddd" at *s truncated to milliseconds. */
static int64_t read_fraction_ms(const char **s)
{
    int64_t ms = 0;
    const char *p = *s;
    if (*p != '.')
        return 0;
    p++;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        /* Digits after the third are consumed but not added, so ".1239" gives 123. */
        if (digits < 3)
            ms = ms * 10 + (*p - '0');
        digits++;
        p++;
    }
    /* Short fractions are scaled up: ".5" reads as 5 with one digit, then becomes 50 and 500. */
    for (; digits < 3; digits++)
        ms *= 10;
    *s = p;
    return ms;
}

/* npt-time: "now", seconds[.fraction] or h:m:s[.fraction]. */
static int read_npt(const char **s, int *kind, int64_t *ms)
{
    long long a, b, c;
    const char *p = *s;
    if (!strncasecmp(p, "now", 3)) {
        *kind = RTSP_RANGE_TIME_NOW;
        *ms = 0;
        *s = p + 3;
        return 0;
    }
    /* No time here is not an error: nothing is consumed and the kind says so, which lets "npt=-20"
       have an open start. The caller decides whether the next character is acceptable. */
    if (*p < '0' || *p > '9') {
        *kind = RTSP_RANGE_TIME_NONE;
        *ms = 0;
        return 0;
    }
    /* The limit also covers the hour form: 10^12 hours times 3600 times 1000 is 3.6 * 10^18, which
       still fits in 64 signed bits. */
    if (read_uint(&p, 1000000000000LL, &a) < 0)
        return -1;
    if (*p == ':') {
        p++;
        if (read_uint(&p, 59, &b) < 0 || *p != ':')
            return -1;
        p++;
        if (read_uint(&p, 59, &c) < 0)
            return -1;
        /* The first number turns out to be hours: "1:02:03.5" gives 3723 seconds and, with the
           fraction, 3723500 ms. */
        a = (a * 60 + b) * 60 + c;
    }
    *ms = a * 1000 + read_fraction_ms(&p);
    *kind = RTSP_RANGE_TIME_NORMAL;
    *s = p;
    return 0;
}

/* smpte-time: h:m:s[:frames[.subframes]] */
static int read_smpte(const char **s, int frame_ms, int *kind, int64_t *ms)
{
    long long h, m, sec, frames = 0, sub;
    const char *p = *s;
    if (*p < '0' || *p > '9') {
        *kind = RTSP_RANGE_TIME_NONE;
        *ms = 0;
        return 0;
    }
    if (read_uint(&p, 1000000, &h) < 0 || *p++ != ':' || read_uint(&p, 59, &m) < 0 || *p++ != ':' ||
        read_uint(&p, 59, &sec) < 0)
        return -1;
    if (*p == ':') {
        p++;
        if (read_uint(&p, 99, &frames) < 0)
            return -1;
        /* Subframes are checked for form and then dropped; they do not change the result. */
        if (*p == '.') {
            p++;
            if (read_uint(&p, 99, &sub) < 0)
                return -1;
        }
    }
    *ms = ((h * 60 + m) * 60 + sec) * 1000 + frames * frame_ms;
    *kind = RTSP_RANGE_TIME_NORMAL;
    *s = p;
    return 0;
}

/* utc-time: YYYYMMDDThhmmss[.fraction][Z] */
static int read_clock(const char **s, int64_t *ms)
{
    const char *p = *s;
    int v[6];
    static const int widths[6] = {4, 2, 2, 2, 2, 2};
    /* Every field has a fixed width, so the digits need no separators except the T before the
       hour, which is field 3. */
    for (int i = 0; i < 6; i++) {
        if (i == 3) {
            if (*p != 'T' && *p != 't')
                return -1;
            p++;
        }
        v[i] = 0;
        for (int k = 0; k < widths[i]; k++, p++) {
            if (*p < '0' || *p > '9')
                return -1;
            v[i] = v[i] * 10 + (*p - '0');
        }
    }
    /* Second 60 is allowed for a leap second; timegm carries it into the next minute. */
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60)
        return -1;
    int64_t frac = read_fraction_ms(&p);
    if (*p == 'Z' || *p == 'z')
        p++;
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    /* struct tm counts years from 1900 and months from 0. */
    tm.tm_year = v[0] - 1900;
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    time_t t = timegm(&tm);
    /* timegm reports failure as -1, which is also the true value for 1969-12-31 23:59:59, so -1 is
       accepted for that year only. */
    if (t == (time_t)-1 && v[0] != 1969)
        return -1;
    *ms = (int64_t)t * 1000 + frac;
    *s = p;
    return 0;
}

int rtsphdr_parse_range(const char *text, struct rtsphdr_range *range)
{
    const char *p = text;
    /* Length of one frame in milliseconds, used by the SMPTE types only: 33 for about 30 frames
       per second, 40 for exactly 25. */
    int smpte_ms = 0;
    memset(range, 0, sizeof(*range));
    while (is_blank(*p))
        p++;
    if (!strncasecmp(p, "npt=", 4)) {
        range->type = RTSP_RANGE_NPT;
        p += 4;
    } else if (!strncasecmp(p, "smpte-30-drop=", 14)) {
        range->type = RTSP_RANGE_SMPTE;
        smpte_ms = 33;
        p += 14;
    } else if (!strncasecmp(p, "smpte-25=", 9)) {
        range->type = RTSP_RANGE_SMPTE_25;
        smpte_ms = 40;
        p += 9;
    } else if (!strncasecmp(p, "smpte=", 6)) {
        range->type = RTSP_RANGE_SMPTE;
        smpte_ms = 33;
        p += 6;
    } else if (!strncasecmp(p, "clock=", 6)) {
        range->type = RTSP_RANGE_CLOCK;
        p += 6;
    } else {
        return -1;
    }

    /* start */
    if (range->type == RTSP_RANGE_NPT) {
        if (read_npt(&p, &range->from_type, &range->from) < 0)
            return -1;
    } else if (range->type == RTSP_RANGE_CLOCK) {
        range->from_type = RTSP_RANGE_TIME_NONE;
        /* read_clock has no notion of a missing time, so an open start is recognised here by the
           dash. */
        if (*p != '-') {
            if (read_clock(&p, &range->from) < 0)
                return -1;
            range->from_type = RTSP_RANGE_TIME_NORMAL;
        }
    } else if (read_smpte(&p, smpte_ms, &range->from_type, &range->from) < 0) {
        return -1;
    }
    /* The dash is required even with an open end, and it must follow the start time directly. */
    if (*p++ != '-')
        return -1;

    /* end */
    range->to_type = RTSP_RANGE_TIME_NONE;
    /* Nothing after the dash means an open end, as in "npt=10-", and to_type stays NONE. */
    if (*p && *p != ';' && !is_blank(*p)) {
        int kind = RTSP_RANGE_TIME_NONE;
        if (range->type == RTSP_RANGE_NPT) {
            /* "now" is allowed as a start but not as an end. */
            if (read_npt(&p, &kind, &range->to) < 0 || kind == RTSP_RANGE_TIME_NOW)
                return -1;
        } else if (range->type == RTSP_RANGE_CLOCK) {
            if (read_clock(&p, &range->to) < 0)
                return -1;
            kind = RTSP_RANGE_TIME_NORMAL;
        } else if (read_smpte(&p, smpte_ms, &kind, &range->to) < 0) {
            return -1;
        }
        /* Text that is not a time makes the readers return NONE without an error, so "npt=10-x" is
           caught here. */
        if (kind != RTSP_RANGE_TIME_NORMAL)
            return -1;
        range->to_type = RTSP_RANGE_TIME_NORMAL;
    }
    /* A range needs at least one end; "npt=-" is refused. */
    if (range->from_type == RTSP_RANGE_TIME_NONE && range->to_type == RTSP_RANGE_TIME_NONE)
        return -1;

    while (is_blank(*p))
        p++;
    if (*p == ';') {
        p++;
        while (is_blank(*p))
            p++;
        /* The only parameter accepted after the range is time=, which is always in the clock
           format whatever the range's unit. */
        if (strncasecmp(p, "time=", 5) != 0)
            return -1;
        p += 5;
        if (read_clock(&p, &range->time) < 0)
            return -1;
    }
    while (is_blank(*p) || *p == '\r' || *p == '\n')
        p++;
    /* Anything left besides blanks and line ends makes the whole header invalid. */
    return *p ? -1 : 0;
}

/* ---- Session ----------------------------------------------------------- */

int rtsphdr_parse_session(const char *text, struct rtsphdr_session *session)
{
    const char *p = text;
    while (is_blank(*p))
        p++;
    size_t n = strcspn(p, ";\r\n");
    size_t id = n;
    while (id > 0 && is_blank(p[id - 1]))
        id--;
    /* An id that is too long is refused instead of truncated, since a shortened id would name
       another session. The terminator can land at index RTSPSRV_SESSION_MAX. */
    if (id > RTSPSRV_SESSION_MAX)
        return -1;
    memcpy(session->session, p, id);
    session->session[id] = '\0';
    /* Milliseconds; this default of 60 seconds holds unless a timeout parameter follows. */
    session->timeout = 60000;

    p += n;
    while (*p == ';') {
        p++;
        while (is_blank(*p))
            p++;
        if (!strncasecmp(p, "timeout=", 8)) {
            double seconds = strtod(p + 8, NULL);
            /* whole range of int milliseconds; NaN and negatives to 0 */
            if (!(seconds > 0))
                seconds = 0;
            /* Clamping comes before the conversion because casting a double outside int's range is
               undefined. "timeout=30.5" gives 30500. */
            if (seconds > INT_MAX / 1000.0)
                seconds = INT_MAX / 1000.0;
            session->timeout = (int)(seconds * 1000);
        }
        /* Skips the rest of this parameter, including ones with other names, up to the next
           semicolon or the line end. */
        p += strcspn(p, ";\r\n");
    }
    return 0;
}

/* ---- interleaved frames ------------------------------------------------ */

const uint8_t *rtsp_interleaved_input(struct rtsp_interleaved *st, const uint8_t *p, const uint8_t *end)
{
    /* One step per pass: marker, channel, two length bytes, then payload. All progress is in st,
       so input may break off at any byte. The caller continues from the returned pointer; end
       means that all input was used. */
    while (p < end) {
        switch (st->state) {
        case 0:
            /* Outside a frame a byte other than '$' is not consumed; the caller gets it back as
               the start of something else, such as an RTSP message. */
            if (*p != '$')
                return p;
            st->state = 1;
            p++;
            break;
        case 1:
            st->channel = *p++;
            st->state = 2;
            break;
        case 2:
            /* The length is big-endian: bytes 01 F4 give 0x0100, then 0x01F4, which is 500. */
            st->length = (uint16_t)(*p++ << 8);
            st->state = 3;
            break;
        case 3:
            st->length = (uint16_t)(st->length | *p++);
            st->received = 0;
            st->state = 4;
            /* The buffer only grows and is reused from frame to frame, so data passed to the
               callback is overwritten by later frames. */
            if (st->capacity < st->length) {
                uint8_t *b = realloc(st->buffer, st->length);
                if (!b) {
                    /* the frame cannot be kept: skip its bytes */
                    st->state = 5;
                    /* Leaves the switch, not the loop. State 5 counts the payload like state 4
                       without storing it, which keeps the stream aligned on the next frame. */
                    break;
                }
                st->buffer = b;
                st->capacity = st->length;
            }
            break;
        case 4:
        case 5: {
            /* Takes what is available but no more than the frame still lacks, so received never
               passes length and its 16 bits suffice. */
            size_t take = (size_t)(end - p);
            if (take > (size_t)(st->length - st->received))
                take = (size_t)(st->length - st->received);
            if (st->state == 4)
                memcpy(st->buffer + st->received, p, take);
            st->received = (uint16_t)(st->received + take);
            p += take;
            break;
        }
        }
        /* Tested after each step, not only after payload, so a frame of length 0 completes right
           after its last length byte. */
        if (st->state >= 4 && st->received == st->length) {
            int deliver = st->state == 4;
            st->state = 0;
            /* A zero-length frame may come before any buffer exists; the callback then gets a
               non-null pointer to an empty string. */
            if (deliver && st->cb)
                st->cb(st->param, st->channel, st->buffer ? st->buffer : (const uint8_t *)"", st->length);
            /* Returns after one frame even if input remains, so the caller must call again for the
               rest. */
            return p;
        }
    }
    return p;
}

/* Frees the payload buffer but not st itself. With the capacity back at 0, the next frame header
   that announces a payload allocates a new buffer. */
void rtsp_interleaved_release(struct rtsp_interleaved *st)
{
    free(st->buffer);
    st->buffer = NULL;
    st->capacity = 0;
}
