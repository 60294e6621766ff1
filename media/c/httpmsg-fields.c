/* The texts around a message that take no parser: the Date header's value,
 * the reason phrase of a status code and the parts of a Content-Type value. */
#ifndef _DEFAULT_SOURCE
#define _DEFAULT_SOURCE /* gmtime_r */
#endif
#include "httpmsg.h"

#include <stdio.h>
#include <string.h>

/* Only space and tab count. CR and LF end a segment in httpmsg_parse_content_type, so they must
   not be skipped here. */
static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

/* Works in UTC through gmtime_r and fixed English names, so neither the locale nor the time zone
   of the process changes the result. The text goes into the caller's buffer, which is also the
   return value; on NULL that buffer may hold a cut text. */
const char *httpmsg_format_date(time_t seconds, char buffer[30])
{
    /* Indexed by tm_wday, which counts from Sunday as 0; months is indexed by tm_mon from January
       as 0, so the order of both tables is fixed. */
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm;
    /* gmtime_r fails when the year cannot be represented; the range tests keep both table lookups
       inside their arrays. */
    if (!gmtime_r(&seconds, &tm) || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11)
        return NULL;
    int n = snprintf(buffer, 30, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                     months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    /* The usual text is 29 characters, which together with the NUL fills the 30 bytes exactly.
       Year 10000 needs 30 characters, so snprintf returns 30 and the cut text is refused. */
    return n > 0 && n < 30 ? buffer : NULL;
}

/* Each table starts at a round hundred and is indexed by the code minus that base. The strings are
   static, so the caller must not free them. */
const char *httpmsg_reason_phrase(int code)
{
    static const char *const r1xx[] = {"Continue", "Switching Protocols", "Processing"};
    static const char *const r2xx[] = {"OK",
                                       "Created",
                                       "Accepted",
                                       "Non-Authoritative Information",
                                       "No Content",
                                       "Reset Content",
                                       "Partial Content",
                                       "Multi-Status",
                                       "Already Reported"};
    static const char *const r3xx[] = {"Multiple Choices", "Move Permanently",   "Found",
                                       "See Other",        "Not Modified",       "Use Proxy",
                                       "Unused",           "Temporary Redirect", "Permanent Redirect"};
    /* The position of a phrase is its code: index 4 is 404 and index 42 is 442. Removing or
       inserting an entry shifts the phrases of the codes behind it. */
    static const char *const r4xx[] = {"Bad Request",
                                       "Unauthorized",
                                       "Payment Required",
                                       "Forbidden",
                                       "Not Found",
                                       "Method Not Allowed",
                                       "Not Acceptable",
                                       "Proxy Authentication Required",
                                       "Request Timeout",
                                       "Conflict",
                                       "Gone",
                                       "Length Required",
                                       "Precondition Failed",
                                       "Request Entity Too Large",
                                       "Request-URI Too Long",
                                       "Unsupported Media Type",
                                       "Request Range Not Satisfiable",
                                       "Expectation Failed",
                                       "I'm a teapot",
                                       "",
                                       "Bad Extension",
                                       "Extension Required",
                                       "Unprocessable Entity",
                                       "Interval Too Brief",
                                       "Failed Dependency",
                                       "Unordered Collection",
                                       "Upgrade Required",
                                       "",
                                       "Precondition Required",
                                       "Too Many Requests",
                                       "Stale Credentials",
                                       "Request Header Fields Too Large",
                                       "Missing Username",
                                       "Use TLS",
                                       "",
                                       "",
                                       "",
                                       "Allocation Mismatch",
                                       "Stale Nonce",
                                       "",
                                       "",
                                       "Wrong Credentials",
                                       "Unsupported Transport Address"};
    static const char *const r5xx[] = {"Internal Server Error",
                                       "Not Implemented",
                                       "Bad Gateway",
                                       "Service Unavailable",
                                       "Gateway Timeout",
                                       "HTTP Version Not Supported",
                                       "Variant Also Negotiates",
                                       "Insufficient Storage",
                                       "Loop Detected",
                                       "Bandwidth Limit Exceeded",
                                       "Not Extended",
                                       "Network Authentication Required",
                                       "",
                                       "Message Too Large"};
/* Expands to an if with a return, so a miss goes on to the next table. The bound comes from the
   table itself: r2xx has 9 entries, so 208 gives index 8 and 209 matches nothing. */
#define PICK(table, base)                                                                                    \
    if (code >= base && code < base + (int)(sizeof(table) / sizeof(table[0])))                               \
    return table[code - base]
    PICK(r1xx, 100);
    PICK(r2xx, 200);
    PICK(r3xx, 300);
    PICK(r4xx, 400);
    PICK(r5xx, 500);
#undef PICK
    return "unknown";
}

/* Copies type and subtype, but stores parameters as pointer and length into text, so text must
   outlive the record. "text/html; charset=utf-8" gives "text", "html" and one parameter with
   name_len 7 and value_len 5. After -1 the record may be partly filled. */
int httpmsg_parse_content_type(const char *text, struct httpmsg_content_type *record)
{
    const char *s = text;
    /* The zeroes supply the NUL behind both copies and the NULL value of a parameter without '='. */
    memset(record, 0, sizeof(*record));
    while (is_blank(*s))
        s++;
    size_t n = strcspn(s, "/; \t\r\n");
    /* 15 characters leave room for the NUL in the 16-byte field. The first stop character must be
       the slash, so "text;a/b" and "text /html" are refused. */
    if (n == 0 || n > 15 || s[n] != '/')
        return -1;
    memcpy(record->type, s, n);
    s += n + 1;
    n = strcspn(s, " \t;\r\n");
    if (n == 0 || n > 15)
        return -1;
    memcpy(record->subtype, s, n);
    s += n;

    /* Each pass moves to the next ';' and takes the segment behind it, stopping in front of the
       following ';' for the next pass to find. */
    while (*s && *s != '\r' && *s != '\n') {
        s = strchr(s, ';');
        if (!s)
            break;
        s++;
        while (is_blank(*s))
            s++;
        size_t seg = strcspn(s, ";\r\n");
        const char *end = s + seg;
        while (end > s && is_blank(end[-1]))
            end--;
        /* A segment of blanks leaves end equal to s and adds nothing. params has three places;
           further parameters are passed over and the result is still 0. */
        if (end > s && record->count < 3) {
            struct httpmsg_content_type_param *prm = &record->params[record->count++];
            const char *eq = memchr(s, '=', (size_t)(end - s));
            /* Without '=' the whole segment is the name and value stays NULL. "a=" gives a
               non-NULL value of length 0, so the two can be told apart. */
            const char *name_end = eq ? eq : end;
            while (name_end > s && is_blank(name_end[-1]))
                name_end--;
            prm->name = s;
            prm->name_len = (size_t)(name_end - s);
            if (eq) {
                /* Everything up to end belongs to the value, including quote marks and any further
                   '='. */
                const char *v = eq + 1;
                while (v < end && is_blank(*v))
                    v++;
                prm->value = v;
                prm->value_len = (size_t)(end - v);
            }
        }
        s += seg;
    }
    return 0;
}
