/* Depacketisers that collect one frame at a time (MPEG-4 visual, LATM, AAC,
 * MPEG audio/video, MPEG-TS, MPEG-PS, VP8, VP9, AV1) and the plain one.
 *
 * A frame is delivered when the format says so, or when a packet with
 * another timestamp arrives. A sequence gap damages the frame being
 * collected: it is dropped and the next delivery carries the lost flag. */
#include "rtp-payload-internal.h"

#include <string.h>

/* Frame buffer: + 16000 bytes while below 64004, then by a quarter. */
#define FRAME_GROW_STEP 16000
#define FRAME_GROW_LIMIT 64004

/* Rebuilds frames in one shared routine, unpack_frame, which switches on the kind stored in each
   format's table; unpack_plain bypasses it. Each packet passes a length check, then the sequence
   check, then a flush if the timestamp changed, and only then the format's own rules. append
   collects bytes in the object's buffer, and flush_frame delivers or drops them and resets it. The
   sequence check has to come before the timestamp flush, or a frame whose tail was lost would go
   out as complete. */
enum
{
    FB_MP4V = 1,
    FB_TS,
    FB_PS,
    FB_VP8,
    FB_VP9,
    FB_AV1,
    FB_LATM,
    FB_AAC,
    FB_MPEG,
};

static int flush_frame(struct rtppay_unpacker *u)
{
    int r = 0;
    /* Dropping a frame is no error: the result stays 0, so the caller goes on with the packet in
       hand. */
    if (u->damaged) {
        u->lost = RTPPAY_FLAG_PACKET_LOST;
    } else if (u->len > 0) {
        r = rtppay_unpacker_deliver(u, u->buf, u->len, u->timestamp);
    }
    /* Reset even when the callback returned nonzero, so the same frame is not delivered twice. */
    u->len = 0;
    u->damaged = 0;
    return r;
}

static int append(struct rtppay_unpacker *u, const uint8_t *data, int n)
{
    if (n <= 0)
        return 0;
    int r = rtppay_unpacker_reserve(u, n, FRAME_GROW_STEP, FRAME_GROW_LIMIT);
    if (r != 0) {
        /* The missing bytes leave a hole, so the next flush has to drop what was collected. */
        u->damaged = 1;
        return r;
    }
    memcpy(u->buf + u->len, data, (size_t)n);
    u->len += n;
    return 0;
}

static uint16_t rd16(const uint8_t *p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

/* VP8 payload descriptor length (RFC 7741), or -1. */
static int vp8_descriptor(const uint8_t *p, int n)
{
    int off = 1;
    if (p[0] & 0x80) {
        if (n < 2)
            return -1;
        uint8_t x = p[1];
        off = 2;
        if (x & 0x80) {
            if (off >= n)
                return -1;
            /* A set top bit means a two-byte picture id: 90 80 81 05 gives off = 4. */
            off += (p[off] & 0x80) ? 2 : 1;
        }
        if (x & 0x40)
            off += 1;
        /* Either of these two bits announces the same single byte, so they are tested together. */
        if (x & 0x30)
            off += 1;
    }
    /* Some optional bytes are counted without being read, so this final check catches a descriptor
       that runs past the payload. Equality is allowed and means no frame data. */
    return off <= n ? off : -1;
}

/* VP9 payload descriptor length, or -1. */
static int vp9_descriptor(const uint8_t *p, int n)
{
    uint8_t f = p[0];
    int off = 1;
    if (f & 0x80) { /* I: picture id */
        if (off >= n)
            return -1;
        off += (p[off] & 0x80) ? 2 : 1;
    }
    if (f & 0x20) /* L: layer indices, TL0PICIDX unless F */
        off += (f & 0x10) ? 1 : 2;
    if ((f & 0x40) && (f & 0x10)) { /* P and F: up to 3 reference indices */
        for (int i = 0; i < 3; i++) {
            if (off >= n)
                return -1;
            if (!(p[off++] & 0x01))
                break;
        }
    }
    if (f & 0x02) { /* V: scalability structure */
        if (off >= n)
            return -1;
        uint8_t ss = p[off++];
        /* The top three bits hold the layer count minus one, and each layer has a 4-byte width and
           height: 0x30 gives two layers and 8 bytes. */
        int ns = (ss >> 5) + 1;
        if (ss & 0x10)
            off += 4 * ns;
        if (ss & 0x08) {
            if (off >= n)
                return -1;
            int ng = p[off++];
            for (int i = 0; i < ng; i++) {
                if (off >= n)
                    return -1;
                /* Each picture entry is one byte plus as many reference bytes as its bits 2 and 3
                   say: 0x08 is followed by two. */
                int refs = (p[off++] >> 2) & 0x03;
                off += refs;
            }
        }
    }
    return off <= n ? off : -1;
}

static int unpack_frame(struct rtppay_unpacker *u, const struct rtppkt *pkt)
{
    const uint8_t *p = (const uint8_t *)pkt->payload;
    int n = pkt->payloadlen;
    const int kind = u->ops->kind;
    int r;

    /* These rejections come before the sequence check, so a refused packet is not recorded and its
       successor shows up as a gap. */
    switch (kind) {
    case FB_VP8:
    case FB_VP9:
    case FB_AV1:
        if (n < 1)
            return -22;
        break;
    case FB_LATM:
        if (n <= 3)
            return -22;
        break;
    case FB_AAC:
        if (n < 4)
            return -22;
        break;
    case FB_MPEG:
        if (n <= 3 || (pkt->pt != 14 && pkt->pt != 32))
            return -22;
        break;
    default:
        break;
    }

    if (rtppay_unpacker_track(u, pkt->seq))
        u->damaged = 1;
    if (u->havets && pkt->timestamp != u->timestamp) {
        r = flush_frame(u);
        if (r != 0) {
            u->timestamp = pkt->timestamp;
            return r;
        }
        /* A fragmented LATM element cannot go on under another timestamp; the new packet must be
           read from a length prefix again. */
        u->assembling = 0;
    }
    u->timestamp = pkt->timestamp;
    u->havets = 1;

    switch (kind) {
    case FB_MP4V:
        if ((r = append(u, p, n)) != 0)
            return r;
        if (pkt->m && (r = flush_frame(u)) != 0)
            return r;
        break;

    case FB_TS:
        /* The marker flags a timestamp discontinuity (RFC 2250). */
        if (pkt->m) {
            if (u->len > 0 || u->damaged)
                u->lost = RTPPAY_FLAG_PACKET_LOST;
            u->len = 0;
            u->damaged = 0;
        }
        /* No flush follows, so transport stream data are delivered only when a packet with another
           timestamp arrives. */
        if ((r = append(u, p, n)) != 0)
            return r;
        break;

    case FB_PS:
        /* 00 00 01 BA is the MPEG-PS pack header, so the data collected before it are complete. It
           is looked for only at the start of a payload. */
        if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA && (r = flush_frame(u)) != 0)
            return r;
        if ((r = append(u, p, n)) != 0)
            return r;
        break;

    case FB_VP8:
    case FB_VP9: {
        int d = kind == FB_VP8 ? vp8_descriptor(p, n) : vp9_descriptor(p, n);
        if (d < 0)
            return -22;
        /* VP8: S (start of partition); VP9: B (start of frame). */
        int start = kind == FB_VP8 ? (p[0] & 0x10) : (p[0] & 0x08);
        if (start && (r = flush_frame(u)) != 0)
            return r;
        if ((r = append(u, p + d, n - d)) != 0)
            return r;
        if (pkt->m && (r = flush_frame(u)) != 0)
            return r;
        break;
    }

    case FB_AV1: {
        int d = 1;
        if (p[0] & 0x80) {
            int i = 1;
            /* Skips bytes up to and including the first with a clear top bit, eight at most: 85 01
               after the first byte ends with i = 2 and d = 3. */
            while (i < n && i < 9 && (p[i] & 0x80))
                i++;
            if (i >= n || i >= 9)
                return -22;
            d = i + 1;
        }
        if ((p[0] & 0x08) && (r = flush_frame(u)) != 0)
            return r;
        if ((r = append(u, p + d, n - d)) != 0)
            return r;
        if (pkt->m && (r = flush_frame(u)) != 0)
            return r;
        break;
    }

    case FB_LATM:
        /* Continuation packets carry no length prefix, so the whole payload belongs to the open
           element. */
        if (u->assembling) {
            if ((r = append(u, p, n)) != 0)
                return r;
        } else {
            int off = 0, first = 1;
            while (off < n) {
                int len = 0;
                /* The length is a sum of bytes ending with the first below 255: FF FF 0A is 520,
                   and exactly 255 is written FF 00. */
                while (off < n && p[off] == 0xFF)
                    len += p[off++];
                if (off >= n) {
                    u->damaged = 1;
                    return -1;
                }
                len += p[off++];
                if (len > n - off) {
                    /* An element may run past the packet only if it is the first one and the
                       marker is clear; otherwise the length contradicts the packet. */
                    if (pkt->m || !first) {
                        u->damaged = 1;
                        return -1;
                    }
                    /* The element goes on in the next packets. */
                    if ((r = append(u, p + off, n - off)) != 0)
                        return r;
                    u->assembling = 1;
                    break;
                }
                if ((r = append(u, p + off, len)) != 0)
                    return r;
                off += len;
                first = 0;
                /* Elements followed by another are delivered here. The last one waits for the
                   marker or a new timestamp. */
                if (off < n && (r = flush_frame(u)) != 0)
                    return r;
            }
        }
        if (pkt->m) {
            u->assembling = 0;
            if ((r = flush_frame(u)) != 0)
                return r;
        }
        break;

    case FB_AAC: {
        int bits = rd16(p);
        /* The header section length is given in bits and rounded up to bytes; 32 bits make 4 bytes
           and, at 16 bits per header, a count of 2. */
        int hbytes = (bits + 7) / 8;
        if (2 + hbytes > n) {
            u->damaged = 1;
            return -1;
        }
        const uint8_t *h = p + 2;
        const uint8_t *d = p + 2 + hbytes;
        int left = n - 2 - hbytes;
        int count = bits / 16;
        /* Several headers mean complete units, each delivered at once with the packet's timestamp.
           A single one may be a fragment, so its size is not checked and the data collect until
           the marker. */
        if (count > 1) {
            for (int i = 0; i < count; i++) {
                /* The upper 13 bits are the size and the lower 3 an index: 0x0A40 gives 328 bytes. */
                int size = rd16(h + 2 * i) >> 3;
                if (size > left) {
                    u->damaged = 1;
                    return -1;
                }
                if ((r = append(u, d, size)) != 0)
                    return r;
                if ((r = flush_frame(u)) != 0)
                    return r;
                d += size;
                left -= size;
            }
        } else {
            if ((r = append(u, d, left)) != 0)
                return r;
            if (pkt->m && (r = flush_frame(u)) != 0)
                return r;
        }
        break;
    }

    case FB_MPEG:
        /* Audio skips a fixed 4-byte header and ignores the marker; its data go out when the
           timestamp changes. */
        if (pkt->pt == 14) {
            if ((r = append(u, p + 4, n - 4)) != 0)
                return r;
        } else {
            /* The T bit of the RFC 2250 video header announces a 4-byte MPEG-2 extension, and the
               earlier check guarantees only 4 bytes, hence the test below. */
            int hl = (p[0] & 0x04) ? 8 : 4;
            if (n < hl)
                return -22;
            if ((r = append(u, p + hl, n - hl)) != 0)
                return r;
            if (pkt->m && (r = flush_frame(u)) != 0)
                return r;
        }
        break;
    }
    /* 0 means that the frame being collected will be dropped. A flush clears the mark, so a packet
       that ended a damaged frame still returns 1. */
    return u->damaged ? 0 : 1;
}

static int unpack_plain(struct rtppay_unpacker *u, const struct rtppkt *pkt)
{
    if (pkt->payloadlen <= 0)
        return 1;
    /* Hands out the caller's own bytes without copying or sequence tracking, so the flags are 0
       even after a gap. */
    int r = u->handler.packet(u->param, pkt->payload, pkt->payloadlen, pkt->timestamp, 0);
    return r != 0 ? r : 1;
}

/* The kind is 0 because unpack_plain does not read it, and the FB_ values start at 1. */
const struct rtppay_unpacker_ops rtppay_unpack_plain = {unpack_plain, 0};
const struct rtppay_unpacker_ops rtppay_unpack_mp4v = {unpack_frame, FB_MP4V};
const struct rtppay_unpacker_ops rtppay_unpack_ts = {unpack_frame, FB_TS};
const struct rtppay_unpacker_ops rtppay_unpack_ps = {unpack_frame, FB_PS};
const struct rtppay_unpacker_ops rtppay_unpack_vp8 = {unpack_frame, FB_VP8};
const struct rtppay_unpacker_ops rtppay_unpack_vp9 = {unpack_frame, FB_VP9};
const struct rtppay_unpacker_ops rtppay_unpack_av1 = {unpack_frame, FB_AV1};
const struct rtppay_unpacker_ops rtppay_unpack_latm = {unpack_frame, FB_LATM};
const struct rtppay_unpacker_ops rtppay_unpack_aac = {unpack_frame, FB_AAC};
const struct rtppay_unpacker_ops rtppay_unpack_mpeg = {unpack_frame, FB_MPEG};
