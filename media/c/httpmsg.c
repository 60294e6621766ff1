/*
 * Parses a message from blocks of any size, with a state machine that carries on where the last
 * block ended. httpmsg_parser_input gives start line, header and chunk framing bytes singly to
 * head_byte, and body bytes in runs to body_bytes, which calls the callback or appends to the
 * buffer. Finished lines are split in place with NULs, and positions are kept as offsets because
 * the buffer can move. headers_done picks the body framing from what header_done noted. After a
 * complete message or a negative result, httpmsg_parser_reset must come before more input.
 */
#ifndef _DEFAULT_SOURCE
#define _DEFAULT_SOURCE /* strncasecmp */
#endif
#include "httpmsg.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* The numbers carry meaning: httpmsg_parser_input reports 1 for an unfinished message in a state
   below S_BODY_LENGTH and 2 from there on, and counts the lower group against the cap even with a
   callback. A new state needs a number in the right group. */
enum
{
    /* start line */
    S_LINE = 0,
    S_LINE_CR = 1,
    /* headers */
    S_HDR_BEGIN = 100,
    S_HDR_NAME = 101,
    S_HDR_VALUE_SKIP = 102,
    S_HDR_VALUE = 103,
    S_HDR_CR = 104,
    S_HDR_FOLD_SKIP = 105,
    S_HDR_END_CR = 106,
    /* body */
    S_BODY_LENGTH = 200,
    /* Has no end of its own: only an input call with 0 bytes turns it into S_DONE. */
    S_BODY_EOF = 201,
    S_CHUNK_SIZE = 202,
    S_CHUNK_EXT = 203,
    S_CHUNK_SIZE_LF = 204,
    S_CHUNK_DATA = 205,
    S_CHUNK_DATA_CR = 206,
    S_CHUNK_DATA_LF = 207,
    S_TRAILER_BEGIN = 208,
    S_TRAILER_LINE = 209,
    S_TRAILER_END_LF = 210,
    S_DONE = 300,
};

/* Offsets into buf instead of pointers, since a later append may move the buffer. value is
   NO_OFFSET while the name is still being read. */
struct httpmsg_header
{
    size_t name;
    size_t value;
};

struct httpmsg_parser
{
    int mode;
    httpmsg_body_cb body_cb;
    void *param;

    int state;
    int error; /* sticky result of a failed input */

    char *buf;
    size_t len;
    size_t cap;
    size_t consumed; /* raw bytes of this message counted against the cap */

    /* start line, offsets into buf; SIZE_MAX when not set */
    size_t field[3];
    int line_parsed;
    char protocol[HTTPMSG_PROTOCOL_MAX + 1];
    int major, minor;
    int status;

    struct httpmsg_header *headers;
    size_t header_count;
    size_t header_cap;

    /* -1 when absent, as 0 is a real length; a chunked Transfer-Encoding sets it back to -1. */
    int64_t content_length;
    int chunked;
    int connection_close;
    size_t content_encoding, transfer_encoding, set_cookie, location;

    size_t body_start;
    int body_framed; /* chunked or read to end of stream */
    uint64_t body_received;
    uint64_t chunk_size;
    uint64_t chunk_received;
    /* Tells a size of 0 from a missing size, since chunk_size is 0 in both cases. */
    int chunk_digits;
    int value_open; /* the last header's value is still being collected */
};

/* Larger than any real offset, since reserve keeps the buffer within HTTPMSG_MAX_MESSAGE + 1
   bytes. */
#define NO_OFFSET ((size_t)-1)

static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/* The zeroed struct has no buffer and no header array yet; both are allocated on first need. The
   reset sets the fields whose idle value is not zero. Any nonzero mode means request. */
struct httpmsg_parser *httpmsg_parser_create(int mode, httpmsg_body_cb body, void *param)
{
    struct httpmsg_parser *p = calloc(1, sizeof(*p));
    if (!p)
        return NULL;
    p->mode = mode ? HTTPMSG_REQUEST : HTTPMSG_RESPONSE;
    p->body_cb = body;
    p->param = param;
    httpmsg_parser_reset(p);
    return p;
}

int httpmsg_parser_destroy(struct httpmsg_parser *parser)
{
    if (parser) {
        free(parser->buf);
        free(parser->headers);
        free(parser);
    }
    return 0;
}

/* Readies the parser for the next message and clears a sticky error. Mode, callback and both
   allocations are kept, so the next message reuses the memory and overwrites the text that earlier
   lookups pointed to. */
void httpmsg_parser_reset(struct httpmsg_parser *p)
{
    p->state = S_LINE;
    p->error = 0;
    p->len = 0;
    if (p->buf)
        p->buf[0] = '\0';
    p->consumed = 0;
    p->field[0] = p->field[1] = p->field[2] = NO_OFFSET;
    p->line_parsed = 0;
    p->protocol[0] = '\0';
    p->major = p->minor = 0;
    p->status = -1;
    p->header_count = 0;
    p->content_length = -1;
    p->chunked = 0;
    p->connection_close = -1;
    p->content_encoding = p->transfer_encoding = p->set_cookie = p->location = NO_OFFSET;
    p->body_start = 0;
    p->body_framed = 0;
    p->body_received = 0;
    p->chunk_size = 0;
    p->chunk_received = 0;
    p->chunk_digits = 0;
    p->value_open = 0;
}

/* Room for `extra` more bytes and the terminating NUL. The buffer grows in
 * steps (8 KiB while small) but never past the message cap. */
static int reserve(struct httpmsg_parser *p, size_t extra)
{
    size_t need = p->len + extra + 1;
    if (need <= p->cap)
        return 0;
    if (need > HTTPMSG_MAX_MESSAGE + 1)
        return -ENOMEM;
    /* Starting from nothing, the capacity normally goes 8192, 16384, 24576; the next step of
       2097152 is then clipped to 65537, the cap plus the NUL. */
    size_t step = p->cap <= 16384 ? 8192 : p->cap <= 4194304 ? 2097152 : 52428800;
    size_t cap = p->cap + step;
    if (cap < need)
        cap = need;
    if (cap > HTTPMSG_MAX_MESSAGE + 1)
        cap = HTTPMSG_MAX_MESSAGE + 1;
    /* On failure realloc leaves the old block valid, so buf and cap change only afterwards. On
       success the block may have moved: pointers into buf must be taken again after a reserve or
       append. */
    char *buf = realloc(p->buf, cap);
    if (!buf)
        return -ENOMEM;
    p->buf = buf;
    p->cap = cap;
    return 0;
}

/* All or nothing: on failure len and the text are unchanged. data must not point into buf, which
   reserve may move. */
static int append(struct httpmsg_parser *p, const char *data, size_t n)
{
    int r = reserve(p, n);
    if (r < 0)
        return r;
    memcpy(p->buf + p->len, data, n);
    p->len += n;
    p->buf[p->len] = '\0';
    return 0;
}

/* "NAME/major.minor" with NAME of 1..16 characters other than '/'. */
static int parse_version(struct httpmsg_parser *p, const char *v)
{
    const char *slash = strchr(v, '/');
    if (strlen(v) < 5 || !slash || slash == v || slash - v > HTTPMSG_PROTOCOL_MAX)
        return -1;
    const char *s = slash + 1;
    long n[2];
    for (int i = 0; i < 2; i++) {
        int digits = 0;
        n[i] = 0;
        while (*s >= '0' && *s <= '9') {
            /* At most nine digits, so that the number fits a 32-bit int. */
            if (++digits > 9)
                return -1;
            n[i] = n[i] * 10 + (*s++ - '0');
        }
        if (!digits || *s != (i == 0 ? '.' : '\0'))
            return -1;
        s++;
    }
    memcpy(p->protocol, v, (size_t)(slash - v));
    p->protocol[slash - v] = '\0';
    p->major = (int)n[0];
    p->minor = (int)n[1];
    return 0;
}

/* Splits the start line held in buf[0..len) into its three fields. Words
 * beyond three belong to the URI (request, where the version is the last
 * word) or to the reason phrase (response). */
static int parse_start_line(struct httpmsg_parser *p)
{
    char *line = p->buf;
    size_t n = p->len;
    size_t i = 0;
    while (i < n && is_blank(line[i]))
        i++;
    size_t first = i;
    while (i < n && !is_blank(line[i]))
        i++;
    size_t first_end = i;
    while (i < n && is_blank(line[i]))
        i++;
    size_t rest = i;
    size_t rest_end = n;
    while (rest_end > rest && is_blank(line[rest_end - 1]))
        rest_end--;
    /* Also catches an empty line before buf is touched, which may still be NULL then. */
    if (first_end == first)
        return -1;

    /* For "GET /a b HTTP/1.1" v becomes 9 and uri_end 8, which makes the URI "/a b". */
    if (p->mode == HTTPMSG_REQUEST) {
        /* last word of the rest is the version */
        size_t v = rest_end;
        while (v > rest && !is_blank(line[v - 1]))
            v--;
        size_t uri_end = v;
        while (uri_end > rest && is_blank(line[uri_end - 1]))
            uri_end--;
        /* With only two words v runs back to rest and no URI is left, so a request without a
           version is refused. */
        if (uri_end == rest || rest_end - v < 5)
            return -1;
        /* The NULs go in before parse_version, which reads to the end of the string. rest_end is
           at most n, where append already keeps a NUL. */
        line[first_end] = '\0';
        line[uri_end] = '\0';
        line[rest_end] = '\0';
        if (parse_version(p, line + v) < 0)
            return -1;
        p->field[0] = first;
        p->field[1] = rest;
        p->field[2] = v;
    } else {
        size_t code = rest;
        size_t code_end = code;
        while (code_end < rest_end && !is_blank(line[code_end]))
            code_end++;
        size_t reason = code_end;
        while (reason < rest_end && is_blank(line[reason]))
            reason++;
        if (code_end - code != 3)
            return -1;
        for (size_t k = code; k < code_end; k++)
            if (line[k] < '0' || line[k] > '9')
                return -1;
        if (first_end - first < 5)
            return -1;
        line[first_end] = '\0';
        line[code_end] = '\0';
        line[rest_end] = '\0';
        if (parse_version(p, line + first) < 0)
            return -1;
        p->status = (line[code] - '0') * 100 + (line[code + 1] - '0') * 10 + (line[code + 2] - '0');
        p->field[0] = first;
        p->field[1] = code;
        /* Without a reason phrase the offset is that of the NUL at rest_end, so httpmsg_get_reason
           returns an empty string, not NULL. */
        p->field[2] = reason < rest_end ? reason : rest_end;
    }
    p->line_parsed = 1;
    /* the fields keep their NULs; headers start behind the line */
    p->len = n + 1;
    if (reserve(p, 0) < 0)
        return -ENOMEM;
    p->buf[p->len] = '\0';
    return 0;
}

/* Must run before the first name byte is appended, because it records the current len as the
   name's offset. The array grows 16, 24, 36 and so on. */
static int header_new(struct httpmsg_parser *p)
{
    if (p->header_count == p->header_cap) {
        size_t cap = p->header_cap ? p->header_cap + p->header_cap / 2 : 16;
        struct httpmsg_header *h = realloc(p->headers, cap * sizeof(*h));
        if (!h)
            return -ENOMEM;
        p->headers = h;
        p->header_cap = cap;
    }
    p->headers[p->header_count].name = p->len;
    p->headers[p->header_count].value = NO_OFFSET;
    p->header_count++;
    return 0;
}

/* Decimal, no sign, no blanks; -1 when malformed or too large. */
static int64_t parse_length(const char *s)
{
    int64_t v = 0;
    if (!*s)
        return -1;
    for (; *s; s++) {
        /* Checked before the multiplication: up to this limit v * 10 + 9 still fits in int64_t. */
        if (*s < '0' || *s > '9' || v > (INT64_MAX - 9) / 10)
            return -1;
        v = v * 10 + (*s - '0');
    }
    return v;
}

/* Ends the value of the last header (trailing blanks cut) and notes the
 * headers that steer the parser. */
static int header_done(struct httpmsg_parser *p)
{
    /* Runs again over the joined value after a continuation line with text, so a Content-Length of
       "1" continued by "2" becomes "1 2" and is refused. */
    struct httpmsg_header *h = &p->headers[p->header_count - 1];
    while (p->len > h->value && is_blank(p->buf[p->len - 1]))
        p->len--;
    p->buf[p->len] = '\0';
    p->len++; /* the NUL belongs to the stored value */
    if (reserve(p, 0) < 0)
        return -ENOMEM;
    p->buf[p->len] = '\0';

    /* Taken only after reserve, which may have moved the buffer. */
    const char *name = p->buf + h->name;
    char *value = p->buf + h->value;
    if (!strcasecmp(name, "Content-Length")) {
        /* Chunked framing wins in either order: a later Content-Length is ignored here, an earlier
           one is dropped below. */
        if (!p->chunked) {
            int64_t n = parse_length(value);
            if (n < 0)
                return -1;
            p->content_length = n;
        }
    } else if (!strcasecmp(name, "Transfer-Encoding")) {
        p->transfer_encoding = h->value;
        /* Only the first seven characters are compared, and the stored value is cut behind them:
           "chunked, gzip" is kept as "chunked". */
        if (!strncasecmp(value, "chunked", 7)) {
            value[7] = '\0';
            p->chunked = 1;
            p->content_length = -1;
        }
    } else if (!strcasecmp(name, "Connection")) {
        p->connection_close = !strcasecmp(value, "close") ? 1 : 0;
    } else if (!strcasecmp(name, "Content-Encoding")) {
        p->content_encoding = h->value;
    } else if (!strcasecmp(name, "Set-Cookie")) {
        p->set_cookie = h->value;
    } else if (!strcasecmp(name, "Location")) {
        p->location = h->value;
    }
    return 0;
}

/* Chooses how the body is framed once the empty line has been read. */
static void headers_done(struct httpmsg_parser *p)
{
    p->body_start = p->len;
    /* The order matters: chunked framing, then an announced length, then messages that end with
       their headers. What remains is an HTTP response whose body runs to the end of the stream.
       The protocol name is compared with case; an RTSP message without a length ends here. */
    if (p->chunked) {
        p->body_framed = 1;
        p->state = S_CHUNK_SIZE;
    } else if (p->content_length >= 0) {
        /* A length of 0 is done at once; otherwise the parser would report 2 and wait for a byte
           behind the message. */
        p->state = p->content_length > 0 ? S_BODY_LENGTH : S_DONE;
    } else if (p->mode == HTTPMSG_REQUEST || strcmp(p->protocol, "HTTP") != 0 ||
               (p->status >= 100 && p->status <= 199) || p->status == 204 || p->status == 304) {
        p->state = S_DONE;
    } else {
        p->body_framed = 1;
        p->state = S_BODY_EOF;
    }
}

/* A nonzero callback result is returned before body_received moves, so the run counts as not
   taken. Without a callback, overflow_error is the result for a body beyond the cap: callers pass
   -ENOMEM for chunks and -1 for the other framings. */
static int body_bytes(struct httpmsg_parser *p, const char *data, size_t n, int overflow_error)
{
    if (!n)
        return 0;
    if (p->body_cb) {
        int r = p->body_cb(p->param, data, n);
        if (r)
            return r;
    } else {
        if (p->consumed + n > HTTPMSG_MAX_MESSAGE)
            return overflow_error;
        int r = append(p, data, n);
        /* reserve returns -ENOMEM both for the cap and for a failed allocation; the length test
           turns only the first into overflow_error. */
        if (r < 0)
            return r == -ENOMEM && p->len + n + 1 > HTTPMSG_MAX_MESSAGE + 1 ? overflow_error : r;
        p->consumed += n;
    }
    p->body_received += n;
    return 0;
}

static int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* One byte of start line, headers or chunk framing. Returns 0 or an error. */
static int head_byte(struct httpmsg_parser *p, char c)
{
    int r;
    /* The goto labels let a bare LF share the code of CR LF. After the CR of a start line, header
       or chunk size, only LF is accepted. */
    switch (p->state) {
    case S_LINE:
        if (c == '\r') {
            p->state = S_LINE_CR;
            return 0;
        }
        if (c == '\n')
            goto line_end;
        return append(p, &c, 1);
    case S_LINE_CR:
        if (c != '\n')
            return -1;
    line_end:
        r = parse_start_line(p);
        if (r < 0)
            return r;
        p->state = S_HDR_BEGIN;
        return 0;

    case S_HDR_BEGIN:
        if (c == '\r') {
            p->state = S_HDR_END_CR;
            return 0;
        }
        if (c == '\n') {
            headers_done(p);
            return 0;
        }
        if (is_blank(c)) {
            if (!p->header_count)
                return -1;
            p->state = S_HDR_FOLD_SKIP;
            return 0;
        }
        if (c == ':')
            return -1;
        if ((r = header_new(p)) < 0)
            return r;
        p->state = S_HDR_NAME;
        return append(p, &c, 1);
    case S_HDR_NAME:
        if (c == ':') {
            if ((r = append(p, "", 1)) < 0)
                return r;
            p->headers[p->header_count - 1].value = p->len;
            p->value_open = 1;
            p->state = S_HDR_VALUE_SKIP;
            return 0;
        }
        if (is_blank(c) || c == '\r' || c == '\n')
            return -1;
        return append(p, &c, 1);
    case S_HDR_VALUE_SKIP:
    case S_HDR_FOLD_SKIP:
        if (is_blank(c))
            return 0;
        if (c == '\r') {
            p->state = S_HDR_CR;
            return 0;
        }
        if (c == '\n')
            goto header_end;
        if (p->state == S_HDR_FOLD_SKIP) {
            /* reopen the previous value: drop its NUL, join with a space */
            struct httpmsg_header *h = &p->headers[p->header_count - 1];
            /* The last byte in the buffer is the NUL of the previous value, as nothing has been
               appended since. "a" continued by a line " b" becomes "a b"; an empty value gets no
               joining space. */
            p->len--;
            p->value_open = 1;
            if (p->len > h->value && (r = append(p, " ", 1)) < 0)
                return r;
        }
        p->state = S_HDR_VALUE;
        return append(p, &c, 1);
    case S_HDR_VALUE:
        if (c == '\r') {
            p->state = S_HDR_CR;
            return 0;
        }
        if (c == '\n')
            goto header_end;
        return append(p, &c, 1);
    case S_HDR_CR:
        if (c != '\n')
            return -1;
    header_end:
        r = 0;
        if (p->value_open) /* a blank continuation line adds nothing */
            r = header_done(p);
        p->value_open = 0;
        p->state = S_HDR_BEGIN;
        return r;
    case S_HDR_END_CR:
        if (c != '\n')
            return -1;
        headers_done(p);
        return 0;

    case S_CHUNK_SIZE:
        if (hexval(c) >= 0) {
            /* A size above this limit would overflow in the multiplication. "1a" gives 1 * 16 + 10
               = 26. */
            if (p->chunk_size > (UINT64_MAX >> 4))
                return -1;
            p->chunk_size = p->chunk_size * 16 + (uint64_t)hexval(c);
            p->chunk_digits++;
            return 0;
        }
        if (!p->chunk_digits)
            return -1;
        if (c == ';' || is_blank(c)) {
            p->state = S_CHUNK_EXT;
            return 0;
        }
        if (c == '\r') {
            p->state = S_CHUNK_SIZE_LF;
            return 0;
        }
        if (c == '\n')
            goto chunk_size_end;
        return -1;
    case S_CHUNK_EXT:
        if (c == '\r')
            p->state = S_CHUNK_SIZE_LF;
        else if (c == '\n')
            goto chunk_size_end;
        return 0;
    case S_CHUNK_SIZE_LF:
        if (c != '\n')
            return -1;
    chunk_size_end:
        p->chunk_received = 0;
        p->chunk_digits = 0;
        /* Size 0 marks the last chunk. Any other size stays as the bound for the data and is
           cleared only behind it, before the next size line. */
        p->state = p->chunk_size ? S_CHUNK_DATA : S_TRAILER_BEGIN;
        return 0;
    case S_CHUNK_DATA_CR:
        if (c == '\r') {
            p->state = S_CHUNK_DATA_LF;
            return 0;
        }
        if (c != '\n')
            return -1;
        p->chunk_size = 0;
        p->state = S_CHUNK_SIZE;
        return 0;
    case S_CHUNK_DATA_LF:
        if (c != '\n')
            return -1;
        p->chunk_size = 0;
        p->state = S_CHUNK_SIZE;
        return 0;
    /* Trailer lines are read only to find the empty line that ends the message; their text is not
       stored, so lookups do not see it. */
    case S_TRAILER_BEGIN:
        if (c == '\r')
            p->state = S_TRAILER_END_LF;
        else if (c == '\n')
            p->state = S_DONE;
        else
            p->state = S_TRAILER_LINE;
        return 0;
    case S_TRAILER_LINE:
        if (c == '\n')
            p->state = S_TRAILER_BEGIN;
        return 0;
    case S_TRAILER_END_LF:
        if (c != '\n')
            return -1;
        p->state = S_DONE;
        return 0;
    default:
        return -1;
    }
}

int httpmsg_parser_input(struct httpmsg_parser *p, const void *data, size_t *bytes)
{
    const char *s = data;
    size_t n = *bytes;
    size_t i = 0;
    int r = 0;

    /* This return and the next leave *bytes as given, so the whole block counts as not consumed. */
    if (p->error)
        return p->error;
    if (p->state == S_DONE)
        return 0;

    if (n == 0 && p->state == S_BODY_EOF) {
        p->state = S_DONE;
        return 0;
    }

    while (i < n && p->state != S_DONE) {
        if (p->state == S_BODY_LENGTH) {
            /* Takes no more than the body still lacks: with length 10, 4 received and 20 bytes at
               hand, 6 are taken and 14 remain for the caller. */
            uint64_t left = (uint64_t)p->content_length - p->body_received;
            size_t take = n - i < left ? n - i : (size_t)left;
            if ((r = body_bytes(p, s + i, take, -1)) != 0)
                break;
            i += take;
            if (p->body_received == (uint64_t)p->content_length)
                p->state = S_DONE;
            continue;
        }
        if (p->state == S_BODY_EOF) {
            if ((r = body_bytes(p, s + i, n - i, -1)) != 0)
                break;
            i = n;
            continue;
        }
        if (p->state == S_CHUNK_DATA) {
            uint64_t left = p->chunk_size - p->chunk_received;
            size_t take = n - i < left ? n - i : (size_t)left;
            if ((r = body_bytes(p, s + i, take, -ENOMEM)) != 0)
                break;
            i += take;
            p->chunk_received += take;
            if (p->chunk_received == p->chunk_size)
                p->state = S_CHUNK_DATA_CR;
            continue;
        }
        /* start line, headers and chunk framing count against the cap as
         * well, the framing only while the body is kept in the buffer */
        if (p->state < S_BODY_LENGTH || !p->body_cb) {
            if (p->consumed >= HTTPMSG_MAX_MESSAGE) {
                r = -ENOMEM;
                break;
            }
            p->consumed++;
        }
        if ((r = head_byte(p, s[i])) != 0)
            break;
        i++;
        /* Can hold only right after the byte that ended the headers, since body bytes never get
           this far. With 200 bytes consumed, a length of 65336 is accepted and 65337 refused. */
        if (p->state == S_BODY_LENGTH && !p->body_cb &&
            p->consumed + (uint64_t)p->content_length > HTTPMSG_MAX_MESSAGE) {
            /* announced body would not fit: refuse before collecting it */
            r = -1;
            break;
        }
    }

    if (r != 0) {
        /* Only negative results stick. A positive callback result leaves the state as it was, so a
           further call can go on, starting with the refused bytes. */
        if (r < 0)
            p->error = r;
        *bytes = n - i;
        return r;
    }
    if (p->state == S_DONE) {
        *bytes = n - i;
        return 0;
    }
    *bytes = 0;
    return p->state >= S_BODY_LENGTH ? 2 : 1;
}

/* Searches in arrival order, so the earliest of several equal names is returned. A header whose
   value has not begun to arrive is passed over; one still arriving is returned as far as it goes. */
const char *httpmsg_get_header(const struct httpmsg_parser *p, const char *name)
{
    for (size_t i = 0; i < p->header_count; i++) {
        const struct httpmsg_header *h = &p->headers[i];
        if (h->value != NO_OFFSET && h->value < p->len && !strcasecmp(p->buf + h->name, name))
            return p->buf + h->value;
    }
    return NULL;
}

/* strtol reads the leading number, so a value without one gives 0 and still counts as success.
   Numbers beyond the 32-bit range are clipped; *value is untouched when the header is absent. */
int httpmsg_get_header_int(const struct httpmsg_parser *p, const char *name, int *value)
{
    const char *v = httpmsg_get_header(p, name);
    if (!v)
        return -1;
    long n = strtol(v, NULL, 10);
    if (n > INT32_MAX)
        n = INT32_MAX;
    if (n < INT32_MIN)
        n = INT32_MIN;
    *value = (int)n;
    return 0;
}

size_t httpmsg_get_header_count(const struct httpmsg_parser *p)
{
    return p->header_count;
}

int httpmsg_get_header_at(const struct httpmsg_parser *p, size_t index, const char **name, const char **value)
{
    if (index >= p->header_count || p->headers[index].value == NO_OFFSET || p->headers[index].value >= p->len)
        return -1;
    *name = p->buf + p->headers[index].name;
    *value = p->buf + p->headers[index].value;
    return 0;
}

const char *httpmsg_get_method(const struct httpmsg_parser *p)
{
    return p->line_parsed && p->mode == HTTPMSG_REQUEST ? p->buf + p->field[0] : NULL;
}

const char *httpmsg_get_uri(const struct httpmsg_parser *p)
{
    return p->line_parsed && p->mode == HTTPMSG_REQUEST ? p->buf + p->field[1] : NULL;
}

int httpmsg_get_status_code(const struct httpmsg_parser *p)
{
    return p->line_parsed && p->mode == HTTPMSG_RESPONSE ? p->status : -1;
}

const char *httpmsg_get_reason(const struct httpmsg_parser *p)
{
    return p->line_parsed && p->mode == HTTPMSG_RESPONSE ? p->buf + p->field[2] : NULL;
}

int httpmsg_get_version(const struct httpmsg_parser *p, char protocol[HTTPMSG_PROTOCOL_MAX + 1], int *major,
                        int *minor)
{
    if (!p->line_parsed)
        return -1;
    /* Uses the size of the member, as the parameter protocol is only a pointer. The whole array is
       copied, whatever the name's length. */
    if (protocol)
        memcpy(protocol, p->protocol, sizeof(p->protocol));
    if (major)
        *major = p->major;
    if (minor)
        *minor = p->minor;
    return 0;
}

/* Call it once the headers are complete: until then body_start is 0 and the result points at the
   start of the buffer. The kept body is contiguous because chunk framing and trailers are not
   stored. */
const void *httpmsg_get_content(const struct httpmsg_parser *p)
{
    if (!p->buf)
        return "";
    return p->buf + (p->body_start <= p->len ? p->body_start : p->len);
}

/* An announced length is returned even before the body has arrived. For a chunked body or one read
   to the end of the stream, the result grows as bytes come in. */
int64_t httpmsg_get_content_length(const struct httpmsg_parser *p)
{
    if (p->content_length >= 0)
        return p->content_length;
    if (p->body_cb || p->body_framed)
        return (int64_t)p->body_received;
    return -1;
}

int httpmsg_get_connection(const struct httpmsg_parser *p)
{
    return p->connection_close;
}
