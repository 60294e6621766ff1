/* H.264 (RFC 6184) and H.265 (RFC 7798) packers and depacketisers.
 *
 * H.264 FU-A:  | FU indicator: F NRI 28 | FU header: S E R type | fragment ...
 * H.265 FU:    | payload header: F 49 LayerId TID (2 bytes) | FU header: S E type(6) | fragment ...
 * H.265 AP:    | payload header: F 48 LayerId TID | size(16) NALU | size(16) NALU | ...
 * H.264 STAP-A:| F NRI 24 | size(16) NALU | size(16) NALU | ... (STAP-B adds DON(16) first)
 * H.264 MTAP:  | F NRI 26/27 | DONB(16) | size(16) DOND(8) TS offset(16/24) NALU | ... */
#include "rtp-payload-internal.h"

#include <string.h>

/* Reassembly buffer: + 128000 bytes while below 512004, then by a quarter. */
#define NAL_GROW_STEP 128000
#define NAL_GROW_LIMIT 512004

/* What the packer needs to know of a codec's NAL units. */
struct h26x_codec
{
    int nal_header;       /* bytes of NAL unit header, not sent in fragments: 1 H.264, 2 H.265 */
    uint8_t fu_type_mask; /* the type bits of the FU header, below S (0x80) and E (0x40) */
    /* The unit ends a picture's coded slices: the marker may go with it. */
    int (*vcl)(const uint8_t *nal);
    /* Writes the fragment's header: nal_header bytes, then the FU header with S set. */
    void (*fu_header)(const uint8_t *nal, uint8_t *fu);
};

static int h264_vcl(const uint8_t *nal)
{
    return (nal[0] & 0x1F) <= 5;
}

static void h264_fu_header(const uint8_t *nal, uint8_t *fu)
{
    fu[0] = (uint8_t)((nal[0] & 0xE0) | 28);
    fu[1] = (uint8_t)((nal[0] & 0x1F) | 0x80);
}

static int h265_vcl(const uint8_t *nal)
{
    return ((nal[0] >> 1) & 0x3F) < 32;
}

/* The payload header keeps F, LayerId and TID of the unit. */
static void h265_fu_header(const uint8_t *nal, uint8_t *fu)
{
    fu[0] = (uint8_t)((nal[0] & 0x81) | (49 << 1));
    fu[1] = nal[1];
    fu[2] = (uint8_t)(((nal[0] >> 1) & 0x3F) | 0x80);
}

static const struct h26x_codec h264_codec = {1, 0x1F, h264_vcl, h264_fu_header};
static const struct h26x_codec h265_codec = {2, 0x3F, h265_vcl, h265_fu_header};

/* Each NAL unit of the Annex-B input goes whole when it fits a packet, else
 * in fragmentation units; the marker goes with the last packet of the input
 * when that ends a coded slice (whole) or a fragmented unit. */
static int pack_h26x(struct rtppay_packer *p, const uint8_t *data, int bytes, const struct h26x_codec *c)
{
    const int fulen = c->nal_header + 1; /* fragment header: NAL header bytes and FU header */
    const int maxpayload = p->size - 12;
    int pos = 0, len = 0, nextlen = 0;
    const uint8_t *nal = NULL, *next = NULL;
    int more = rtppay_annexb_next(data, bytes, &pos, &nal, &len);
    while (more) {
        more = rtppay_annexb_next(data, bytes, &pos, &next, &nextlen);
        const int last = !more;
        int r;
        if (len + 12 <= p->size) {
            r = rtppay_packer_send(p, NULL, 0, nal, len, last && c->vcl(nal));
            if (r != 0)
                return r;
        } else if (len >= c->nal_header) {
            uint8_t fu[3];
            c->fu_header(nal, fu);
            const uint8_t *src = nal + c->nal_header;
            int left = len - c->nal_header;
            while (left > 0) {
                int piece = left + 12 + fulen <= p->size ? left : maxpayload - fulen;
                int end = piece == left;
                if (end)
                    fu[fulen - 1] |= 0x40;
                r = rtppay_packer_send(p, fu, fulen, src, piece, end && last);
                if (r != 0)
                    return r;
                fu[fulen - 1] &= c->fu_type_mask;
                src += piece;
                left -= piece;
            }
        }
        nal = next;
        len = nextlen;
    }
    return 0;
}

static int pack_h264(struct rtppay_packer *p, const uint8_t *data, int bytes)
{
    return pack_h26x(p, data, bytes, &h264_codec);
}

static int pack_h265(struct rtppay_packer *p, const uint8_t *data, int bytes)
{
    return pack_h26x(p, data, bytes, &h265_codec);
}

const struct rtppay_packer_ops rtppay_pack_h264 = {NULL, pack_h264};
const struct rtppay_packer_ops rtppay_pack_h265 = {NULL, pack_h265};

static uint16_t rd16(const uint8_t *p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

/* Sequence gap: the open fragmented unit cannot be completed. */
static void track(struct rtppay_unpacker *u, const struct rtppkt *pkt)
{
    if (rtppay_unpacker_track(u, pkt->seq)) {
        u->assembling = 0;
        u->len = 0;
    }
}

static int deliver_nal(struct rtppay_unpacker *u, const uint8_t *nal, int len, uint32_t ts)
{
    u->assembling = 0;
    u->len = 0;
    return rtppay_unpacker_deliver(u, nal, len, ts);
}

static int broken(struct rtppay_unpacker *u)
{
    u->lost = RTPPAY_FLAG_PACKET_LOST;
    u->assembling = 0;
    u->len = 0;
    return -22;
}

static int fu_start(struct rtppay_unpacker *u, const uint8_t *hdr, int hdrlen)
{
    u->len = 0;
    u->assembling = 0;
    int r = rtppay_unpacker_reserve(u, hdrlen, NAL_GROW_STEP, NAL_GROW_LIMIT);
    if (r != 0) {
        u->lost = RTPPAY_FLAG_PACKET_LOST;
        return r;
    }
    memcpy(u->buf, hdr, (size_t)hdrlen);
    u->len = hdrlen;
    u->assembling = 1;
    return 0;
}

/* Appends one fragment; delivers the unit at the end fragment. */
static int fu_append(struct rtppay_unpacker *u, const uint8_t *data, int len, int end, uint32_t ts)
{
    int r = rtppay_unpacker_reserve(u, len, NAL_GROW_STEP, NAL_GROW_LIMIT);
    if (r != 0) {
        u->lost = RTPPAY_FLAG_PACKET_LOST;
        u->assembling = 0;
        u->len = 0;
        return r;
    }
    memcpy(u->buf + u->len, data, (size_t)len);
    u->len += len;
    if (!end)
        return 1;
    int n = u->len;
    u->assembling = 0;
    u->len = 0;
    r = rtppay_unpacker_deliver(u, u->buf, n, ts);
    return r != 0 ? r : 1;
}

/* Size-prefixed units (STAP/MTAP/AP); `extra` bytes follow each size
 * field (MTAP: DOND and the timestamp offset of `tsoff` bytes). */
static int aggregate(struct rtppay_unpacker *u, const uint8_t *p, int n, uint32_t ts, int extra, int tsoff)
{
    u->assembling = 0;
    u->len = 0;
    while (n > 0) {
        if (n < 2 + extra)
            return broken(u);
        int size = rd16(p);
        uint32_t off = 0;
        for (int i = 0; i < tsoff; i++)
            off = (off << 8) | p[2 + extra - tsoff + i];
        p += 2 + extra;
        n -= 2 + extra;
        if (size > n)
            return broken(u);
        if (size > 0) {
            int r = rtppay_unpacker_deliver(u, p, size, ts + off);
            if (r != 0)
                return r;
        }
        p += size;
        n -= size;
    }
    return 1;
}

static int unpack_h264(struct rtppay_unpacker *u, const struct rtppkt *pkt)
{
    const uint8_t *p = (const uint8_t *)pkt->payload;
    int n = pkt->payloadlen;
    if (n < 1)
        return -22;
    track(u, pkt);
    int type = p[0] & 0x1F;
    switch (type) {
    case 0:
    case 31:
    case 30:
        return 0;
    case 24: /* STAP-A */
        return aggregate(u, p + 1, n - 1, pkt->timestamp, 0, 0);
    case 25: /* STAP-B */
        if (n < 3)
            return broken(u);
        return aggregate(u, p + 3, n - 3, pkt->timestamp, 0, 0);
    case 26: /* MTAP16 */
    case 27: /* MTAP24 */
        if (n < 3)
            return broken(u);
        return aggregate(u, p + 3, n - 3, pkt->timestamp, type == 26 ? 3 : 4, type == 26 ? 2 : 3);
    case 28: /* FU-A */
    case 29: /* FU-B */
    {
        int hdr = type == 28 ? 2 : 4;
        if (n < hdr)
            return broken(u);
        const uint8_t fuh = p[1];
        if (fuh & 0x80) {
            uint8_t nalh = (uint8_t)((p[0] & 0xE0) | (fuh & 0x1F));
            int r = fu_start(u, &nalh, 1);
            if (r != 0)
                return r;
        } else if (!u->assembling) {
            u->lost = RTPPAY_FLAG_PACKET_LOST;
            return 0;
        }
        return fu_append(u, p + hdr, n - hdr, fuh & 0x40, pkt->timestamp);
    }
    default: /* 1..23 single NAL unit */
    {
        int r = deliver_nal(u, p, n, pkt->timestamp);
        return r != 0 ? r : 1;
    }
    }
}

static int unpack_h265(struct rtppay_unpacker *u, const struct rtppkt *pkt)
{
    const uint8_t *p = (const uint8_t *)pkt->payload;
    int n = pkt->payloadlen;
    if (n < 3)
        return -22;
    track(u, pkt);
    int type = (p[0] >> 1) & 0x3F;
    if (type < 48) {
        int r = deliver_nal(u, p, n, pkt->timestamp);
        return r != 0 ? r : 1;
    }
    if (type == 48) /* AP */
        return aggregate(u, p + 2, n - 2, pkt->timestamp, 0, 0);
    if (type == 49) { /* FU */
        const uint8_t fuh = p[2];
        if (fuh & 0x80) {
            uint8_t nalh[2];
            nalh[0] = (uint8_t)((p[0] & 0x81) | ((fuh & 0x3F) << 1));
            nalh[1] = p[1];
            int r = fu_start(u, nalh, 2);
            if (r != 0)
                return r;
        } else if (!u->assembling) {
            u->lost = RTPPAY_FLAG_PACKET_LOST;
            return 0;
        }
        return fu_append(u, p + 3, n - 3, fuh & 0x40, pkt->timestamp);
    }
    return 0; /* 50..63 */
}

const struct rtppay_unpacker_ops rtppay_unpack_h264 = {unpack_h264, 0};
const struct rtppay_unpacker_ops rtppay_unpack_h265 = {unpack_h265, 0};
