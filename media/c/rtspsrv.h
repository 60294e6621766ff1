#pragma once
/* Server side of the RTSP 1.0 (RFC 2326) request/reply exchange of one client
 * connection. The caller owns the socket: it feeds received bytes to
 * rtspsrv_input (after taking interleaved frames out with
 * rtsp_interleaved_input) and sends what the send callback hands it. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTSPSRV_REPLY_MAX 1024
#define RTSPSRV_SESSION_MAX 127
#define RTSPSRV_ADDRESS_MAX 64
#define RTSPSRV_TRANSPORT_MAX 16

struct rtspsrv;

enum rtspsrv_transport_kind
{
    RTSP_TRANSPORT_UNKNOWN = 0, /* a protocol/profile this server does not serve (RTP/SAVP, ...) */
    RTSP_TRANSPORT_RTP_UDP = 1, /* RTP/AVP, RTP/AVP/UDP */
    RTSP_TRANSPORT_RTP_TCP = 2, /* RTP/AVP/TCP */
    RTSP_TRANSPORT_RAW = 3,     /* RAW/RAW/UDP */
};

enum rtspsrv_transport_mode
{
    RTSP_TRANSPORT_PLAY = 1,
    RTSP_TRANSPORT_RECORD = 2,
};

/* One transport choice of a Transport header (RFC 2326, 12.39). */
struct rtspsrv_transport
{
    int transport; /* enum rtspsrv_transport_kind of the spec the choice starts with */
    int multicast; /* 0 unicast */
    char destination[RTSPSRV_ADDRESS_MAX + 1];
    char source[RTSPSRV_ADDRESS_MAX + 1];
    int layers;
    int mode; /* 0 not given, enum rtspsrv_transport_mode */
    int append;
    int interleaved1, interleaved2; /* -1 and -1 when not given */
    union {
        struct
        {
            unsigned short client_port1, client_port2;
        } rtp;
        struct
        {
            int ttl;
        } multicast;
    } u1; /* client ports (unicast) or ttl (multicast); the last given wins */
    union {
        struct
        {
            unsigned short server_port1, server_port2;
        } rtp;
        struct
        {
            unsigned short port1, port2;
        } multicast;
    } u2; /* server ports (unicast) or multicast ports; the last given wins */
    uint32_t ssrc;
};

enum rtsphdr_range_unit
{
    RTSP_RANGE_SMPTE = 1, /* smpte, smpte-30-drop */
    RTSP_RANGE_SMPTE_25 = 2,
    RTSP_RANGE_NPT = 3,
    RTSP_RANGE_CLOCK = 4,
};

enum rtsphdr_range_kind
{
    RTSP_RANGE_TIME_NORMAL = 1,
    RTSP_RANGE_TIME_NOW = 2,
    RTSP_RANGE_TIME_NONE = 3,
};

struct rtsphdr_range
{
    int type;      /* enum rtsphdr_range_unit */
    int from_type; /* enum rtsphdr_range_kind */
    int to_type;   /* RTSP_RANGE_TIME_NORMAL or RTSP_RANGE_TIME_NONE */
    int64_t from;  /* milliseconds; clock= since 1970-01-01 UTC */
    int64_t to;
    int64_t time; /* ";time=" parameter in ms since 1970, 0 when absent */
};

struct rtsphdr_session
{
    char session[RTSPSRV_SESSION_MAX + 1];
    int timeout; /* milliseconds */
};

/* The first two callbacks get the send parameter, the others the handler
 * parameter and the machine. Each method callback answers with one of the
 * rtspsrv_reply_* calls and returns its result. */
struct rtspsrv_handler
{
    int (*close)(void *sendparam);
    int (*send)(void *sendparam, const void *data, size_t bytes);

    int (*describe)(void *param, struct rtspsrv *rtsp, const char *uri);
    int (*setup)(void *param, struct rtspsrv *rtsp, const char *uri, const char *session,
                 const struct rtspsrv_transport transports[], size_t count);
    /* start: range start in ms, NULL without a parsed Range; scale: NULL without Scale */
    int (*play)(void *param, struct rtspsrv *rtsp, const char *uri, const char *session, const int64_t *start,
                const double *scale);
    int (*pause)(void *param, struct rtspsrv *rtsp, const char *uri, const char *session,
                 const int64_t *start);
    int (*teardown)(void *param, struct rtspsrv *rtsp, const char *uri, const char *session);
    int (*announce)(void *param, struct rtspsrv *rtsp, const char *uri, const char *sdp);
    int (*record)(void *param, struct rtspsrv *rtsp, const char *uri, const char *session,
                  const int64_t *start, const double *scale);
    /* optional: without it the machine answers OPTIONS itself */
    int (*options)(void *param, struct rtspsrv *rtsp, const char *uri);
    int (*get_parameter)(void *param, struct rtspsrv *rtsp, const char *uri, const char *session,
                         const void *content, int bytes);
    int (*set_parameter)(void *param, struct rtspsrv *rtsp, const char *uri, const char *session,
                         const void *content, int bytes);
};

struct rtspsrv *rtspsrv_create(const char *ip, unsigned short port, const struct rtspsrv_handler *handler,
                               void *param, void *sendparam);
int rtspsrv_destroy(struct rtspsrv *rtsp);

/* Client address given at creation; *port receives its port when not NULL. */
const char *rtspsrv_get_client(struct rtspsrv *rtsp, unsigned short *port);
int rtspsrv_get_session(struct rtspsrv *rtsp, struct rtsphdr_session *session);
int rtspsrv_set_session_timeout(struct rtspsrv *rtsp, int milliseconds);

/* Feeds request bytes. *bytes in: available; out: left over behind a complete
 * request. Result: 1 or 2 while the request is incomplete, a negative parser
 * error, or the result of the request's dispatch. Protocol errors (missing
 * or malformed CSeq, unknown method, bad version, a required option ...)
 * are answered, not returned. Bytes the parser refuses (a malformed line,
 * a header past the size cap) are answered 400 with "Connection: close"
 * once, and the parser's error is returned for them and for all further
 * input: the caller closes the connection once the answer is out. */
int rtspsrv_input(struct rtspsrv *rtsp, const void *data, size_t *bytes);
/* Nonzero once rtspsrv_input met bytes it refuses (see there). */
int rtspsrv_is_broken(const struct rtspsrv *rtsp);

/* Raw bytes through the send callback (interleaved RTP). */
int rtspsrv_send(struct rtspsrv *rtsp, const void *data, size_t bytes);

/* Replies to the current request; each returns send's result, or -1 when the
 * text cannot be formatted. A reply longer than 1023 bytes goes out as 513. */
int rtspsrv_reply_status(struct rtspsrv *rtsp, int code);
/* The status reply with header lines of the caller's ("Name: value\r\n"
 * each, or NULL). */
int rtspsrv_reply_headers(struct rtspsrv *rtsp, int code, const char *headers);
int rtspsrv_reply_describe(struct rtspsrv *rtsp, int code, const char *sdp);
/* The same with "Content-Base: <base>" (RFC 2326 C.1.1: the URL the
 * description's relative control URLs resolve against), none when NULL. */
int rtspsrv_reply_describe_base(struct rtspsrv *rtsp, int code, const char *base, const char *sdp);
int rtspsrv_reply_setup(struct rtspsrv *rtsp, int code, const char *session, const char *transport);
int rtspsrv_reply_play(struct rtspsrv *rtsp, int code, const int64_t *start, const int64_t *end,
                       const char *rtpinfo);
int rtspsrv_reply_record(struct rtspsrv *rtsp, int code, const int64_t *start, const int64_t *end);
int rtspsrv_reply_announce(struct rtspsrv *rtsp, int code);
int rtspsrv_reply_options(struct rtspsrv *rtsp, int code);
int rtspsrv_reply_get_parameter(struct rtspsrv *rtsp, int code, const void *content, int bytes);

/* Interleaved frames: '$', channel, 16-bit big-endian length, data. */
typedef void (*rtsp_interleaved_cb)(void *param, uint8_t channel, const void *data, uint16_t bytes);

struct rtsp_interleaved
{
    int state; /* 0 '$', 1 channel, 2/3 length, 4 data */
    uint8_t channel;
    uint16_t length;
    uint16_t received;
    uint8_t *buffer;
    size_t capacity;
    rtsp_interleaved_cb cb;
    void *param;
};

/* Consumes interleaved frames from [begin, end). Stops at the first byte that
 * cannot start a frame (state 0, not '$'), returning its position so the
 * caller hands the rest to rtspsrv_input, or behind a completed frame. */
const uint8_t *rtsp_interleaved_input(struct rtsp_interleaved *state, const uint8_t *begin,
                                      const uint8_t *end);
/* Frees the frame buffer of the state. */
void rtsp_interleaved_release(struct rtsp_interleaved *state);

int rtsphdr_parse_transport(const char *text, struct rtspsrv_transport *transport);
int rtsphdr_parse_range(const char *text, struct rtsphdr_range *range);
int rtsphdr_parse_session(const char *text, struct rtsphdr_session *session);

#ifdef __cplusplus
}
#endif
