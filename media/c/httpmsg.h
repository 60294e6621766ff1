#pragma once
/* Incremental parser of one HTTP/1.x-style message (request or response),
 * plus RFC 822 dates, reason phrases and Content-Type values (those three in
 * httpmsg-fields.c: they need no parser).
 *
 * The whole message (start line, headers and, without a body callback, the
 * body) is kept in one buffer owned by the parser; lookups return pointers
 * into it that stay valid until the next reset or destroy. */
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HTTPMSG_RESPONSE 0
#define HTTPMSG_REQUEST 1

/* Upper bound of one message held in memory: start line, headers and the body
 * kept in the buffer. RTSP messages are a few hundred bytes. */
#define HTTPMSG_MAX_MESSAGE 65536

/* Longest protocol name of a version field ("RTSP" in "RTSP/1.0"). */
#define HTTPMSG_PROTOCOL_MAX 16

struct httpmsg_parser;

/* Receives body bytes instead of the buffer; a nonzero result ends the input
 * call with that result. */
typedef int (*httpmsg_body_cb)(void *param, const void *data, size_t bytes);

struct httpmsg_parser *httpmsg_parser_create(int mode, httpmsg_body_cb body, void *param);
int httpmsg_parser_destroy(struct httpmsg_parser *parser);
void httpmsg_parser_reset(struct httpmsg_parser *parser);

/* Consumes bytes of the message. *bytes in: bytes available; out: bytes left
 * over behind a complete message (0 unless the result is 0).
 * Result: 0 complete, 1 in start line or headers, 2 in body,
 *         -1 syntax error or message too large, -12 out of memory.
 * A response without framing ends with a call that brings 0 bytes. */
int httpmsg_parser_input(struct httpmsg_parser *parser, const void *data, size_t *bytes);

/* First header of that name (case-insensitive), or NULL. */
const char *httpmsg_get_header(const struct httpmsg_parser *parser, const char *name);
int httpmsg_get_header_int(const struct httpmsg_parser *parser, const char *name, int *value);
size_t httpmsg_get_header_count(const struct httpmsg_parser *parser);
/* Name and value of the header at that index, in arrival order; -1 out of range. */
int httpmsg_get_header_at(const struct httpmsg_parser *parser, size_t index, const char **name,
                          const char **value);

/* Request fields (NULL for a response or an incomplete start line). */
const char *httpmsg_get_method(const struct httpmsg_parser *parser);
const char *httpmsg_get_uri(const struct httpmsg_parser *parser);
/* Response fields (-1 / NULL for a request). */
int httpmsg_get_status_code(const struct httpmsg_parser *parser);
const char *httpmsg_get_reason(const struct httpmsg_parser *parser);

/* protocol receives at most HTTPMSG_PROTOCOL_MAX characters and a NUL;
 * -1 while the start line is incomplete. */
int httpmsg_get_version(const struct httpmsg_parser *parser, char protocol[HTTPMSG_PROTOCOL_MAX + 1],
                        int *major, int *minor);

/* Body kept in the buffer (NUL-terminated behind its last byte). */
const void *httpmsg_get_content(const struct httpmsg_parser *parser);
/* Content-Length, or the body bytes received when it is absent and a body
 * callback is set; -1 when absent otherwise. */
int64_t httpmsg_get_content_length(const struct httpmsg_parser *parser);
/* 1 "Connection: close", 0 another value, -1 no Connection header. */
int httpmsg_get_connection(const struct httpmsg_parser *parser);

/* "Thu, 01 Jan 1970 00:00:00 GMT" in UTC; NULL when it does not fit. */
const char *httpmsg_format_date(time_t seconds, char buffer[30]);

/* Reason phrase of a status code; "unknown" for codes without one. */
const char *httpmsg_reason_phrase(int code);

struct httpmsg_content_type_param
{
    const char *name; /* into the parsed text, not NUL-terminated */
    size_t name_len;
    const char *value; /* NULL for a name without value */
    size_t value_len;
};

struct httpmsg_content_type
{
    char type[16];
    char subtype[16];
    int count;
    struct httpmsg_content_type_param params[3];
};

/* "type/subtype; name=value; ..." -> 0, or -1 when malformed. */
int httpmsg_parse_content_type(const char *text, struct httpmsg_content_type *record);

#ifdef __cplusplus
}
#endif
