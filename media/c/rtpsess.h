#pragma once
/* RFC 3550 bookkeeping of one RTP sender: its own member entry (SSRC,
 * timestamp base, wall-clock start, packet and octet counts), the member and
 * sender lists, the RTCP bandwidth share and the role. No RTCP packet is
 * built or parsed here and no timer runs. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTPSESS_ROLE_SENDER 1
#define RTPSESS_ROLE_RECEIVER 2

struct rtpsess_handler
{
    /* RTCP events; kept for the caller, never called by this module. */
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
