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

/* Microseconds since 1970-01-01 00:00 UTC. */
static uint64_t wallclock_us(void)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return 0;
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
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
    s->self->packets++;
    return 0;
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
