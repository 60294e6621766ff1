#ifndef _DEFAULT_SOURCE
#define _DEFAULT_SOURCE /* clock_gettime */
#endif
#include "rtpsess.h"
#include "rtp-payload.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* One participant; shared by the lists that hold it. */
struct rtpsess_member
{
    int ref;
    uint32_t ssrc;
    uint32_t timestamp;
    uint64_t start_us;
    uint32_t packets;
    uint64_t octets;
};

/* The first two entries inline (the own entry and one peer is the common
 * case), the rest in an array grown by eight. */
struct rtpsess_members
{
    struct rtpsess_member *inline_[2];
    struct rtpsess_member **more;
    size_t count;
    size_t capacity; /* of more */
};

struct rtpsess
{
    struct rtpsess_handler handler;
    void *param;
    struct rtpsess_members members;
    struct rtpsess_members senders;
    struct rtpsess_member *self;
    int rtcp_bandwidth;
    int frequency;
    int init;
    int role;
    uint32_t last_timestamp; /* of the last packet sent */
    uint64_t last_sent_us;   /* monotonic clock when its frame's first packet went */
    int said_goodbye;
};

static struct rtpsess_member *member_create(uint32_t ssrc)
{
    struct rtpsess_member *m = calloc(1, sizeof(*m));
    if (m) {
        m->ref = 1;
        m->ssrc = ssrc;
    }
    return m;
}

static void member_release(struct rtpsess_member *m)
{
    if (m && --m->ref == 0)
        free(m);
}

static int members_add(struct rtpsess_members *list, struct rtpsess_member *m)
{
    if (list->count < 2) {
        list->inline_[list->count] = m;
    } else {
        size_t i = list->count - 2;
        if (i == list->capacity) {
            struct rtpsess_member **more = realloc(list->more, (list->capacity + 8) * sizeof(*more));
            if (!more)
                return -ENOMEM;
            list->more = more;
            list->capacity += 8;
        }
        list->more[i] = m;
    }
    list->count++;
    m->ref++;
    return 0;
}

static void members_release(struct rtpsess_members *list)
{
    for (size_t i = 0; i < list->count; i++)
        member_release(i < 2 ? list->inline_[i] : list->more[i - 2]);
    free(list->more);
    memset(list, 0, sizeof(*list));
}

static uint64_t clock_us(clockid_t clock)
{
    struct timespec ts;
    if (clock_gettime(clock, &ts) != 0)
        return 0;
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

/* Microseconds since 1970-01-01 00:00 UTC. */
static uint64_t wallclock_us(void)
{
    return clock_us(CLOCK_REALTIME);
}

struct rtpsess *rtpsess_create(const struct rtpsess_handler *handler, void *param, uint32_t ssrc,
                               uint32_t timestamp, int frequency, int bandwidth, int sender)
{
    struct rtpsess *s = calloc(1, sizeof(*s));
    if (!s)
        return NULL;
    s->self = member_create(ssrc);
    if (!s->self || members_add(&s->members, s->self) < 0) {
        member_release(s->self);
        free(s);
        return NULL;
    }
    s->self->timestamp = timestamp;
    s->self->start_us = wallclock_us();
    if (handler)
        s->handler = *handler;
    s->param = param;
    s->rtcp_bandwidth = (int)(bandwidth * 0.05);
    s->frequency = frequency;
    s->init = 1;
    s->role = sender ? RTPSESS_ROLE_SENDER : RTPSESS_ROLE_RECEIVER;
    return s;
}

int rtpsess_destroy(struct rtpsess *s)
{
    if (!s)
        return 0;
    members_release(&s->members);
    members_release(&s->senders);
    member_release(s->self);
    free(s);
    return 0;
}

int rtpsess_on_send(struct rtpsess *s, const void *packet, int bytes)
{
    struct rtppkt pkt;
    s->role = RTPSESS_ROLE_SENDER;
    if (rtppkt_parse(&pkt, packet, bytes) != 0)
        return -1;
    s->self->octets += (uint64_t)pkt.payloadlen;
    /* The clock once per frame (a new timestamp), not per packet: the
     * packets of one frame go out within microseconds. */
    if (s->self->packets++ == 0 || pkt.timestamp != s->last_timestamp)
        s->last_sent_us = clock_us(CLOCK_MONOTONIC);
    s->last_timestamp = pkt.timestamp;
    return 0;
}

static uint8_t *put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
    return p + 2;
}

static uint8_t *put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
    return p + 4;
}

/* The common header of an RTCP packet that starts at `start` and ends at
 * `end` (a 32-bit multiple): V=2, no padding, `count` in the low five bits,
 * the type, and the length in 32-bit words less one. */
static void rtcp_header(uint8_t *start, const uint8_t *end, unsigned count, unsigned type)
{
    start[0] = (uint8_t)(0x80 | (count & 0x1F));
    start[1] = (uint8_t)type;
    put16(start + 2, (uint32_t)((end - start) / 4 - 1));
}

/* Zeros to the next 32-bit boundary from `start`. */
static uint8_t *pad32(const uint8_t *start, uint8_t *p)
{
    while ((p - start) % 4)
        *p++ = 0;
    return p;
}

/* Seconds between 1900-01-01 (the NTP epoch) and 1970-01-01. */
#define NTP_UNIX_OFFSET 2208988800u

int rtpsess_bye(struct rtpsess *s, const char *cname, const char *reason)
{
    /* SR (28), SDES with the longest CNAME (8 + 2 + 255 + 1), BYE with the
     * longest reason (8 + 1 + 255). */
    uint8_t packet[28 + 268 + 264];
    uint8_t *p = packet, *start;
    size_t cname_len = cname ? strlen(cname) : 0;
    size_t reason_len = reason ? strlen(reason) : 0;
    uint64_t now_us, elapsed_us, now_mono;
    uint32_t ssrc;

    if (!s)
        return -EINVAL;
    if (cname_len == 0 || cname_len > RTPSESS_TEXT_MAX || reason_len > RTPSESS_TEXT_MAX)
        return -EINVAL;
    if (s->said_goodbye || s->self->packets == 0)
        return 0;
    ssrc = s->self->ssrc;

    /* Sender report (RFC 3550 6.4.1), no report blocks: the server
     * receives nothing. */
    now_us = wallclock_us();
    now_mono = clock_us(CLOCK_MONOTONIC);
    elapsed_us = now_mono > s->last_sent_us ? now_mono - s->last_sent_us : 0;
    start = p;
    p = put32(p + 4, ssrc);
    p = put32(p, (uint32_t)(now_us / 1000000u + NTP_UNIX_OFFSET));
    p = put32(p, (uint32_t)(((now_us % 1000000u) << 32) / 1000000u));
    p = put32(p, s->last_timestamp + (uint32_t)(elapsed_us * (uint64_t)s->frequency / 1000000u));
    p = put32(p, s->self->packets);
    p = put32(p, (uint32_t)s->self->octets);
    rtcp_header(start, p, 0, RTPSESS_RTCP_SR);

    /* SDES (RFC 3550 6.5): one chunk with the CNAME, which every compound
     * packet carries; the item list ends with at least one null octet. */
    start = p;
    p = put32(p + 4, ssrc);
    *p++ = 1; /* CNAME */
    *p++ = (uint8_t)cname_len;
    memcpy(p, cname, cname_len);
    p += cname_len;
    *p++ = 0;
    p = pad32(start, p);
    rtcp_header(start, p, 1, RTPSESS_RTCP_SDES);

    /* BYE (RFC 3550 6.6), last in the compound packet. */
    start = p;
    p = put32(p + 4, ssrc);
    if (reason_len > 0) {
        *p++ = (uint8_t)reason_len;
        memcpy(p, reason, reason_len);
        p += reason_len;
        p = pad32(start, p);
    }
    rtcp_header(start, p, 1, RTPSESS_RTCP_BYE);

    s->said_goodbye = 1;
    if (s->handler.on_rtcp)
        s->handler.on_rtcp(s->param, RTPSESS_RTCP_BYE, packet, (int)(p - packet));
    return (int)(p - packet);
}

int rtpsess_get_info(const struct rtpsess *s, struct rtpsess_info *info)
{
    if (!s || !info)
        return -EINVAL;
    info->ssrc = s->self->ssrc;
    info->timestamp = s->self->timestamp;
    info->start_us = s->self->start_us;
    info->packets = s->self->packets;
    info->octets = s->self->octets;
    info->role = s->role;
    info->rtcp_bandwidth = s->rtcp_bandwidth;
    info->frequency = s->frequency;
    info->members = s->members.count;
    info->senders = s->senders.count;
    return 0;
}
