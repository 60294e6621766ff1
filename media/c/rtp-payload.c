/* Format table, packer and depacketiser objects, and the helpers that every
 * format shares. */
#include "rtp-payload-internal.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* Resolves a payload type and encoding name to operation tables, and builds the packer and
   depacketiser objects that dispatch through them. Packer input stores the timestamp in a header
   template, which rtppay_packer_send writes in front of each packet it builds. Depacketiser input
   parses the packet before handing it to the format; the track, reserve and deliver helpers then
   work on the sequence state, reassembly buffer and pending lost flag kept in the object. Packet
   and reassembly buffers come from the handler's allocator, the objects themselves from calloc. */
struct rtppay_format
{
    const char *name;
    const struct rtppay_packer_ops *packer;
    const struct rtppay_unpacker_ops *unpacker;
};

/* Dynamic payload types, chosen by encoding name. */
static const struct rtppay_format s_named[] = {
    {"H264", &rtppay_pack_h264, &rtppay_unpack_h264},
    {"H265", &rtppay_pack_h265, &rtppay_unpack_h265},
    {"HEVC", &rtppay_pack_h265, &rtppay_unpack_h265},
    {"MP4V-ES", &rtppay_pack_mp4v, &rtppay_unpack_mp4v},
    {"MP4A-LATM", &rtppay_pack_latm, &rtppay_unpack_latm},
    {"mpeg4-generic", &rtppay_pack_aac, &rtppay_unpack_aac},
    {"VP8", &rtppay_pack_vp8, &rtppay_unpack_vp8},
    {"VP9", &rtppay_pack_vp9, &rtppay_unpack_vp9},
    {"AV1", &rtppay_pack_av1, &rtppay_unpack_av1},
    {"MP2P", &rtppay_pack_ts, &rtppay_unpack_ps},
    {"MP1S", &rtppay_pack_ts, &rtppay_unpack_ts},
    {"opus", &rtppay_pack_plain, &rtppay_unpack_plain},
    {"G726-16", &rtppay_pack_plain, &rtppay_unpack_plain},
    {"G726-24", &rtppay_pack_plain, &rtppay_unpack_plain},
    {"G726-32", &rtppay_pack_plain, &rtppay_unpack_plain},
    {"G726-40", &rtppay_pack_plain, &rtppay_unpack_plain},
    {"G7221", &rtppay_pack_plain, &rtppay_unpack_plain},
};

int rtppay_find(int payload, const char *encoding, const struct rtppay_packer_ops **packer,
                const struct rtppay_unpacker_ops **unpacker)
{
    const struct rtppay_packer_ops *pk = NULL;
    const struct rtppay_unpacker_ops *up = NULL;

    if (payload < 0 || payload > 127)
        return -1;
    /* Below 96 the name is ignored, so 33 with "H264" still selects MPEG-TS. From 96 up without a
       name the switch finds no case and the call fails. */
    if (payload < 96 || !encoding || !*encoding) {
        switch (payload) {
        case 0:  /* PCMU */
        case 8:  /* PCMA */
        case 9:  /* G722 */
        case 18: /* G729 */
            pk = &rtppay_pack_plain;
            up = &rtppay_unpack_plain;
            break;
        case 14: /* MPA */
        case 32: /* MPV */
            pk = &rtppay_pack_mpeg;
            up = &rtppay_unpack_mpeg;
            break;
        case 33: /* MP2T */
            pk = &rtppay_pack_ts;
            up = &rtppay_unpack_ts;
            break;
        default:
            return -1;
        }
    } else {
        for (size_t i = 0; i < sizeof(s_named) / sizeof(s_named[0]); i++) {
            if (strcasecmp(encoding, s_named[i].name) == 0) {
                pk = s_named[i].packer;
                up = s_named[i].unpacker;
                break;
            }
        }
        /* A null packer means that no name matched, so every row of s_named needs a packer. */
        if (!pk)
            return -1;
    }
    /* The out pointers are written only on success; after -1 the caller's variables are unchanged. */
    if (packer)
        *packer = pk;
    if (unpacker)
        *unpacker = up;
    return 0;
}

static void *default_alloc(void *param, int bytes)
{
    (void)param;
    return malloc((size_t)bytes);
}

static void default_free(void *param, void *buffer)
{
    (void)param;
    free(buffer);
}

static void copy_handler(struct rtppay_handler *dst, const struct rtppay_handler *src)
{
    *dst = *src;
    /* The two functions are replaced as a pair. With only one supplied, a buffer could otherwise
       be released by an allocator that did not create it. */
    if (!dst->alloc || !dst->free) {
        dst->alloc = default_alloc;
        dst->free = default_free;
    }
}

struct rtppay_packer *rtppay_packer_create(int payload, const char *encoding, uint16_t seq, uint32_t ssrc,
                                           const struct rtppay_handler *handler, void *param)
{
    const struct rtppay_packer_ops *ops = NULL;
    if (!handler || !handler->packet || rtppay_find(payload, encoding, &ops, NULL) != 0)
        return NULL;
    /* Zeroed memory leaves cc and x at 0 in the header template, which gives the 12-byte header
       that rtppay_packer_send insists on. */
    struct rtppay_packer *p = (struct rtppay_packer *)calloc(1, sizeof(*p));
    if (!p)
        return NULL;
    p->ops = ops;
    p->pkt.v = 2;
    p->pkt.pt = (unsigned)payload;
    p->pkt.seq = seq;
    p->pkt.ssrc = ssrc;
    p->size = RTPPAY_PACKET_SIZE;
    copy_handler(&p->handler, handler);
    p->param = param;
    /* The optional init runs last so that it sees the payload type, size and handler already set.
       If it fails, only the object itself is freed. */
    if (ops->init && ops->init(p) != 0) {
        free(p);
        return NULL;
    }
    return p;
}

void rtppay_packer_destroy(struct rtppay_packer *packer)
{
    free(packer);
}

void rtppay_packer_get_info(struct rtppay_packer *packer, uint16_t *seq, uint32_t *timestamp)
{
    if (!packer)
        return;
    if (seq)
        *seq = packer->pkt.seq;
    if (timestamp)
        *timestamp = packer->pkt.timestamp;
}

int rtppay_packer_input(struct rtppay_packer *packer, const void *data, int bytes, uint32_t timestamp)
{
    if (!packer || (!data && bytes > 0) || bytes < 0)
        return -22;
    /* Stored before the format runs, so rtppay_packer_get_info reports this timestamp even when
       the input fails. */
    packer->pkt.timestamp = timestamp;
    return packer->ops->input(packer, (const uint8_t *)data, bytes);
}

int rtppay_packer_send(struct rtppay_packer *p, const uint8_t *hdr, int hdrlen, const uint8_t *data, int len,
                       int marker)
{
    /* The sum is not compared with p->size here; callers choose hdrlen and len to fit. */
    int total = 12 + hdrlen + len;
    uint8_t *buf = (uint8_t *)p->handler.alloc(p->param, total);
    if (!buf)
        return -12;
    p->pkt.m = marker ? 1 : 0;
    int n = rtppkt_write(&p->pkt, buf, total);
    /* The buffer has room for a bare 12-byte header only. CSRCs or an extension in the template
       would shift the copies below past its end. */
    if (n != 12) {
        p->handler.free(p->param, buf);
        return -1;
    }
    if (hdrlen > 0)
        memcpy(buf + n, hdr, (size_t)hdrlen);
    if (len > 0)
        memcpy(buf + n + hdrlen, data, (size_t)len);
    int r = p->handler.packet(p->param, buf, total, p->pkt.timestamp, 0);
    p->handler.free(p->param, buf);
    /* Advances whatever r is, because the callback has already seen this number; 65535 wraps to 0. */
    p->pkt.seq++;
    p->sent++;
    return r;
}

/* Index of the first 00 00 01 at or after `from`, or -1. */
static int find_startcode(const uint8_t *data, int from, int bytes)
{
    /* i is where the 0x01 byte could be, so starting two further on keeps both zeros at or after
       `from`. */
    int i = from + 2;
    while (i < bytes) {
        const uint8_t *q = (const uint8_t *)memchr(data + i, 1, (size_t)(bytes - i));
        if (!q)
            return -1;
        i = (int)(q - data);
        if (data[i - 1] == 0 && data[i - 2] == 0)
            return i - 2;
        i += 3; /* a start code ending later needs its zeros after this 0x01 */
    }
    return -1;
}

int rtppay_annexb_next(const uint8_t *data, int bytes, int *pos, const uint8_t **nal, int *len)
{
    for (;;) {
        int s = find_startcode(data, *pos, bytes);
        if (s < 0) {
            *pos = bytes;
            return 0;
        }
        int start = s + 3;
        int e = find_startcode(data, start, bytes);
        /* Without another start code the unit runs to the end of the data. *pos takes this value
           before the zeros are trimmed, so the next search begins at the following start code. */
        int end = e < 0 ? bytes : e;
        *pos = end;
        /* For 00 00 01 65 AA 00 00 00 01 the next start code is found at 6; trimming moves end to
           5 and leaves the unit 65 AA. */
        while (end > start && data[end - 1] == 0)
            end--;
        /* Two start codes in a row enclose nothing; the loop then goes on to the next unit instead
           of returning an empty one. */
        if (end > start) {
            *nal = data + start;
            *len = end - start;
            return 1;
        }
    }
}

struct rtppay_unpacker *rtppay_unpacker_create(int payload, const char *encoding,
                                               const struct rtppay_handler *handler, void *param)
{
    const struct rtppay_unpacker_ops *ops = NULL;
    if (!handler || !handler->packet || rtppay_find(payload, encoding, NULL, &ops) != 0)
        return NULL;
    struct rtppay_unpacker *u = (struct rtppay_unpacker *)calloc(1, sizeof(*u));
    if (!u)
        return NULL;
    u->ops = ops;
    copy_handler(&u->handler, handler);
    u->param = param;
    u->payload = payload;
    return u;
}

void rtppay_unpacker_destroy(struct rtppay_unpacker *unpacker)
{
    if (!unpacker)
        return;
    /* The buffer came from the handler's alloc, so it goes back through the matching free while
       the object still holds both pointers. */
    if (unpacker->buf)
        unpacker->handler.free(unpacker->param, unpacker->buf);
    free(unpacker);
}

int rtppay_unpacker_input(struct rtppay_unpacker *unpacker, const void *packet, int bytes)
{
    struct rtppkt pkt;
    if (!unpacker)
        return -22;
    /* pkt lives on this stack frame and its payload points into the caller's packet, so a format
       has to copy whatever it keeps between calls. */
    if (rtppkt_parse(&pkt, packet, bytes) != 0)
        return -22;
    return unpacker->ops->input(unpacker, &pkt);
}

int rtppay_unpacker_track(struct rtppay_unpacker *u, uint16_t seq)
{
    /* The cast makes 65535 be followed by 0; in plain int the sum would be 65536 and never match.
       A repeated or late packet counts as a gap too. */
    int gap = u->seqstarted && seq != (uint16_t)(u->seq + 1);
    u->seqstarted = 1;
    u->seq = seq;
    if (gap)
        u->lost = RTPPAY_FLAG_PACKET_LOST;
    return gap;
}

int rtppay_unpacker_reserve(struct rtppay_unpacker *u, int more, int step, int limit)
{
    /* Subtracting from the limit avoids overflow in len + more. */
    if (more < 0 || more > RTPPAY_MAX_UNIT_SIZE - u->len)
        return -22;
    int need = u->len + more;
    if (need <= u->cap)
        return 0;
    int cap;
    /* With step 16000 and limit 64004, 1400 bytes into an empty buffer allocate 17400, while a
       full buffer of 80000 grows to 100000. */
    if (u->cap < limit) {
        cap = need + step;
    } else {
        cap = u->cap + u->cap / 4;
        if (cap < need)
            cap = need;
    }
    /* The handler offers no realloc, so the data move to a new block. On failure the old buffer
       stays intact; on success earlier pointers into u->buf are stale. */
    uint8_t *buf = (uint8_t *)u->handler.alloc(u->param, cap);
    if (!buf)
        return -12;
    if (u->len > 0)
        memcpy(buf, u->buf, (size_t)u->len);
    if (u->buf)
        u->handler.free(u->param, u->buf);
    u->buf = buf;
    u->cap = cap;
    return 0;
}

int rtppay_unpacker_deliver(struct rtppay_unpacker *u, const uint8_t *data, int len, uint32_t ts)
{
    int flags = u->lost;
    /* Cleared before the callback runs, so the loss is reported once even if the callback returns
       nonzero. */
    u->lost = 0;
    return u->handler.packet(u->param, data, len, ts, flags);
}
