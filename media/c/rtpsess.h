#pragma once
/* RFC 3550 bookkeeping of one RTP sender: its own member entry (SSRC,
 * timestamp base, wall-clock start, packet and octet counts), the member and
 * sender lists, the RTCP bandwidth share and the role. The one RTCP packet it
 * builds is the goodbye that ends the session for its peer (rtpsess_bye);
 * it parses no RTCP and runs no timer. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTPSESS_ROLE_SENDER 1
#define RTPSESS_ROLE_RECEIVER 2

/* RTCP packet types (RFC 3550 12.1). */
#define RTPSESS_RTCP_SR 200
#define RTPSESS_RTCP_RR 201
#define RTPSESS_RTCP_SDES 202
#define RTPSESS_RTCP_BYE 203

struct rtpsess_handler
{
    /* One RTCP packet to send, valid only during the call. type: the last
     * packet type of the compound packet (RTPSESS_RTCP_BYE from
     * rtpsess_bye, the only caller). */
    void (*on_rtcp)(void *param, int type, const void *data, int bytes);
};

struct rtpsess;

/* bandwidth in bytes per second; RTCP gets 5 % of it. NULL when memory
 * runs out. */
struct rtpsess *rtpsess_create(const struct rtpsess_handler *handler, void *param, uint32_t ssrc,
                               uint32_t timestamp, int frequency, int bandwidth, int sender);
int rtpsess_destroy(struct rtpsess *session);

/* Accounts one sent RTP packet: marks the session as sender, then counts the
 * packet and its payload bytes. -1 when the packet does not parse. */
int rtpsess_on_send(struct rtpsess *session, const void *packet, int bytes);

/* The longest CNAME and reason text rtpsess_bye takes (an 8-bit length). */
#define RTPSESS_TEXT_MAX 255

/* Ends the session for its peer (RFC 3550 6.6): hands the handler one
 * compound RTCP packet (RFC 3550 6.1), a sender report with the session's
 * counts, an SDES packet with the CNAME and a BYE for the session's SSRC
 * with the reason, if any:
 *
 *   SR    80 C8 00 06 | SSRC | NTP seconds | NTP fraction | RTP timestamp |
 *         packets | payload octets (low 32 bits)
 *   SDES  81 CA <len> | SSRC | 01 <n> CNAME... 00 [00...]   (to a 32-bit end)
 *   BYE   81 CB <len> | SSRC [| <n> reason... [00...]]      (to a 32-bit end)
 *
 * The NTP time is the wall clock now; the RTP timestamp the last sent
 * packet's, advanced at the session's clock rate by the time since the
 * first packet with that timestamp went (monotonic clock).
 * Once per session: the result is the packet's size, 0 when none is due
 * (a goodbye went already, or no RTP packet was sent: RFC 3550 6.3.7 has a
 * participant that sent nothing leave without a BYE), -EINVAL for a CNAME
 * of 0 or more than RTPSESS_TEXT_MAX bytes or a longer reason (nothing is
 * sent then, and the goodbye is still due). reason may be NULL. */
int rtpsess_bye(struct rtpsess *session, const char *cname, const char *reason);

struct rtpsess_info
{
    uint32_t ssrc;
    uint32_t timestamp;      /* RTP timestamp base */
    uint64_t start_us;       /* wall clock at creation, microseconds since 1970 UTC */
    uint32_t packets;        /* packets sent */
    uint64_t octets;         /* payload bytes sent */
    int role;                /* RTPSESS_ROLE_* */
    int rtcp_bandwidth;      /* bytes per second */
    int frequency;           /* clock rate in Hz */
    size_t members, senders; /* list sizes */
};

int rtpsess_get_info(const struct rtpsess *session, struct rtpsess_info *info);

#ifdef __cplusplus
}
#endif
