/* Packers that cut a whole frame into consecutive pieces, each behind a
 * small format header: plain audio, MPEG-TS/PS, VP8, VP9, MPEG-4 visual,
 * LATM, AAC (AU headers), MPEG audio/video (RFC 2250) and AV1. */
#include "rtp-payload-internal.h"

#include <string.h>

/* Pieces of at most (packet size - 12 - hdrlen) bytes. */
static int cut(struct rtppay_packer *p, const uint8_t *hdr, int hdrlen, const uint8_t *data, int bytes,
               int marklast)
{
    const int room = p->size - 12 - hdrlen;
    int pos = 0;
    while (pos < bytes) {
        int piece = bytes - pos < room ? bytes - pos : room;
        int last = pos + piece == bytes;
        int r = rtppay_packer_send(p, hdr, hdrlen, data + pos, piece, marklast && last);
        if (r != 0)
            return r;
        pos += piece;
    }
    return 0;
}

static int pack_plain(struct rtppay_packer *p, const uint8_t *data, int bytes)
{
    return cut(p, NULL, 0, data, bytes, 0);
}

/* MP2T carries whole 188-byte packets only. */
static int init_ts(struct rtppay_packer *p)
{
    if (p->pkt.pt == 33) {
        p->size = 12 + (p->size - 12) / 188 * 188;
        if (p->size < 12 + 188)
            return -1;
    }
    return 0;
}

static int pack_mp4v(struct rtppay_packer *p, const uint8_t *data, int bytes)
{
    return cut(p, NULL, 0, data, bytes, 1);
}

/* VP8 payload descriptor: X R N S R PID(3); S (0x10) in the first packet. */
static int pack_vp8(struct rtppay_packer *p, const uint8_t *data, int bytes)
{
    const int room = p->size - 13;
    int pos = 0;
    while (pos < bytes) {
        int piece = bytes - pos < room ? bytes - pos : room;
        uint8_t d = pos == 0 ? 0x10 : 0x00;
        int r = rtppay_packer_send(p, &d, 1, data + pos, piece, pos + piece == bytes);
        if (r != 0)
            return r;
        pos += piece;
    }
    return 0;
}

/* VP9 payload descriptor: I P L F B E V Z; B (0x08) first, E (0x04) last. */
static int pack_vp9(struct rtppay_packer *p, const uint8_t *data, int bytes)
{
    const int room = p->size - 13;
    int pos = 0;
    while (pos < bytes) {
        int piece = bytes - pos < room ? bytes - pos : room;
        int last = pos + piece == bytes;
        uint8_t d = (uint8_t)((pos == 0 ? 0x08 : 0x00) | (last ? 0x04 : 0x00));
        int r = rtppay_packer_send(p, &d, 1, data + pos, piece, last);
        if (r != 0)
            return r;
        pos += piece;
    }
    return 0;
}

/* Skips a 7-byte ADTS header (9 with CRC). */
static void strip_adts(const uint8_t **data, int *bytes)
{
    const uint8_t *d = *data;
    if (*bytes > 7 && d[0] == 0xFF && (d[1] & 0xF0) == 0xF0) {
        int hl = (d[1] & 0x01) ? 7 : 9;
        if (*bytes > hl) {
            *data += hl;
            *bytes -= hl;
        }
    }
}

/* LATM: PayloadLengthInfo (n x 0xFF, then length mod 255) before the
 * element in the first packet; the rest follows in plain pieces. */
static int pack_latm(struct rtppay_packer *p, const uint8_t *data, int bytes)
{
    strip_adts(&data, &bytes);
    if (bytes <= 0)
        return 0;
    int ff = bytes / 255;
    if (ff > 400)
        return -7;
    uint8_t info[402];
    memset(info, 0xFF, (size_t)ff);
    info[ff] = (uint8_t)(bytes % 255);
    const int room = p->size - 12;
    int first = room - (ff + 1);
    if (first > bytes)
        first = bytes;
    int r = rtppay_packer_send(p, info, ff + 1, data, first, first == bytes);
    if (r != 0)
        return r;
    return cut(p, NULL, 0, data + first, bytes - first, 1);
}

/* AU-headers-length = 16 bits, one header: AU-size(13) AU-index(3) = 0. */
static int pack_aac(struct rtppay_packer *p, const uint8_t *data, int bytes)
{
    strip_adts(&data, &bytes);
    if (bytes <= 0)
        return 0;
    if (bytes > 0x1FFF)
        return -22;
    uint8_t hdr[4] = {0x00, 0x10, (uint8_t)(bytes >> 5), (uint8_t)((bytes & 0x1F) << 3)};
    return cut(p, hdr, 4, data, bytes, 1);
}

/* Index of the next 00 00 01 at or after `from` and below `to`, or -1. */
static int next_startcode(const uint8_t *d, int from, int to)
{
    for (int i = from; i + 2 < to; i++) {
        if (d[i + 2] > 1)
            i += 2;
        else if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
            return i;
    }
    return -1;
}

struct bits
{
    const uint8_t *d;
    int n, pos;
};

static unsigned getbits(struct bits *b, int count)
{
    unsigned v = 0;
    for (int i = 0; i < count; i++, b->pos++) {
        int byte = b->pos / 8;
        unsigned bit = byte < b->n ? (b->d[byte] >> (7 - b->pos % 8)) & 1 : 0;
        v = (v << 1) | bit;
    }
    return v;
}

/* RFC 2250 video-specific header:
 *  MBZ(5) T(1) TR(10) | AN(1) N(1) S(1) B(1) E(1) P(3) | FBV(1) BFC(3) FFV(1) FFC(3) */
static int pack_mpv(struct rtppay_packer *p, const uint8_t *data, int bytes)
{
    unsigned tr = 0, type = 0, ffv = 0, ffc = 0, fbv = 0, bfc = 0;
    for (int s = next_startcode(data, 0, bytes); s >= 0; s = next_startcode(data, s + 3, bytes)) {
        if (s + 3 < bytes && data[s + 3] == 0x00) {
            struct bits b = {data + s + 4, bytes - s - 4, 0};
            tr = getbits(&b, 10);
            type = getbits(&b, 3);
            getbits(&b, 16); /* vbv_delay */
            if (type == 2 || type == 3) {
                ffv = getbits(&b, 1);
                ffc = getbits(&b, 3);
            }
            if (type == 3) {
                fbv = getbits(&b, 1);
                bfc = getbits(&b, 3);
            }
            break;
        }
    }
    const int room = p->size - 16;
    int pos = 0;
    while (pos < bytes) {
        int end = bytes;
        if (bytes - pos > room) {
            end = pos + room;
            /* Prefer to end the piece where the last start code in it begins. */
            int cutat = -1;
            const int to = pos + room + 2 < bytes ? pos + room + 2 : bytes;
            for (int s = next_startcode(data, pos + 1, to); s >= 0 && s < pos + room; s = next_startcode(data, s + 3, to))
                cutat = s;
            if (cutat > pos)
                end = cutat;
        }
        int seqhdr = 0;
        for (int s = next_startcode(data, pos, end); s >= 0; s = next_startcode(data, s + 3, end)) {
            if (s + 3 < end && data[s + 3] == 0xB3) {
                seqhdr = 1;
                break;
            }
        }
        int begin = next_startcode(data, pos, pos + 3 < bytes ? pos + 3 : bytes) == pos;
        int stop = end == bytes || next_startcode(data, end, end + 3 < bytes ? end + 3 : bytes) == end;
        uint8_t hdr[4];
        hdr[0] = (uint8_t)((tr >> 8) & 0x03);
        hdr[1] = (uint8_t)tr;
        hdr[2] = (uint8_t)((seqhdr << 5) | (begin << 4) | (stop << 3) | (type & 7));
        hdr[3] = (uint8_t)((fbv << 7) | (bfc << 4) | (ffv << 3) | ffc);
        int r = rtppay_packer_send(p, hdr, 4, data + pos, end - pos, end == bytes);
        if (r != 0)
            return r;
        pos = end;
    }
    return 0;
}

/* MPEG audio: MBZ(16) fragment offset(16); the marker goes only on the very
 * first packet the packer sends. */
static int pack_mpa(struct rtppay_packer *p, const uint8_t *data, int bytes)
{
    const int room = p->size - 16;
    int pos = 0;
    while (pos < bytes) {
        int piece = bytes - pos < room ? bytes - pos : room;
        uint8_t hdr[4] = {0, 0, (uint8_t)(pos >> 8), (uint8_t)pos};
        int r = rtppay_packer_send(p, hdr, 4, data + pos, piece, p->sent == 0);
        if (r != 0)
            return r;
        pos += piece;
    }
    return 0;
}

static int pack_mpeg(struct rtppay_packer *p, const uint8_t *data, int bytes)
{
    if (p->pkt.pt == 32)
        return pack_mpv(p, data, bytes);
    return pack_mpa(p, data, bytes);
}

static int leb128_size(uint64_t v)
{
    int n = 1;
    while (v >= 0x80) {
        v >>= 7;
        n++;
    }
    return n;
}

static int leb128_write(uint8_t *out, uint64_t v)
{
    int n = 0;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        out[n++] = (uint8_t)(b | (v ? 0x80 : 0));
    } while (v);
    return n;
}

/* 0, or -1 when the field runs past `bytes` or exceeds 8 bytes. */
static int leb128_read(const uint8_t *d, int bytes, uint64_t *v, int *used)
{
    *v = 0;
    for (int i = 0; i < 8 && i < bytes; i++) {
        *v |= (uint64_t)(d[i] & 0x7F) << (7 * i);
        if (!(d[i] & 0x80)) {
            *used = i + 1;
            return 0;
        }
    }
    return -1;
}

/* AV1 aggregation header: Z(1) Y(1) W(2)=0 N(1) 000; then elements, each
 * LEB128 length + OBU with obu_has_size_field cleared. Temporal delimiters,
 * tile lists and padding OBUs are not sent. */
struct av1_packet
{
    uint8_t buf[RTPPAY_PACKET_SIZE];
    int used;
};

static int av1_close(struct rtppay_packer *p, struct av1_packet *pk, int marker)
{
    int r = rtppay_packer_send(p, NULL, 0, pk->buf, pk->used, marker);
    pk->buf[0] = 0;
    pk->used = 1;
    return r;
}

static int pack_av1(struct rtppay_packer *p, const uint8_t *data, int bytes)
{
    struct av1_packet pk;
    const int room = p->size - 12;
    pk.buf[0] = 0x08; /* N: first packet of a coded video sequence or frame */
    pk.used = 1;
    int pos = 0;
    while (pos < bytes) {
        uint8_t h = data[pos];
        int hl = (h & 0x04) ? 2 : 1;
        if (pos + hl > bytes)
            return -22;
        uint64_t size = (uint64_t)(bytes - pos - hl);
        int sl = 0;
        if (h & 0x02) {
            if (leb128_read(data + pos + hl, bytes - pos - hl, &size, &sl) != 0 ||
                size > (uint64_t)(bytes - pos - hl - sl))
                return -22;
        }
        int type = (h >> 3) & 0x0F;
        const uint8_t *obu = data + pos + hl + sl;
        pos += hl + sl + (int)size;
        if (type == 2 || type == 8 || type == 15)
            continue;

        uint8_t oh[2] = {(uint8_t)(h & ~0x02), hl == 2 ? data[obu - data - sl - 1] : 0};
        const int total = hl + (int)size;
        int off = 0;
        while (off < total) {
            int rem = total - off;
            int space = room - pk.used;
            int chunk;
            if (leb128_size((uint64_t)rem) + rem <= space) {
                chunk = rem;
            } else if (pk.used > 1 && off == 0) {
                int r = av1_close(p, &pk, 0);
                if (r != 0)
                    return r;
                continue;
            } else {
                chunk = space - leb128_size((uint64_t)space);
                if (chunk <= 0) {
                    int r = av1_close(p, &pk, 0);
                    if (r != 0)
                        return r;
                    continue;
                }
            }
            pk.used += leb128_write(pk.buf + pk.used, (uint64_t)chunk);
            for (int i = 0; i < chunk; i++) {
                int k = off + i;
                pk.buf[pk.used + i] = k < hl ? oh[k] : obu[k - hl];
            }
            pk.used += chunk;
            off += chunk;
            if (off < total) {
                pk.buf[0] |= 0x40; /* Y: continues in the next packet */
                int r = av1_close(p, &pk, 0);
                if (r != 0)
                    return r;
                pk.buf[0] = 0x80; /* Z: starts with a continued element */
            }
        }
    }
    if (pk.used > 1)
        return av1_close(p, &pk, 1);
    return 0;
}

const struct rtppay_packer_ops rtppay_pack_plain = {NULL, pack_plain};
const struct rtppay_packer_ops rtppay_pack_ts = {init_ts, pack_plain};
const struct rtppay_packer_ops rtppay_pack_vp8 = {NULL, pack_vp8};
const struct rtppay_packer_ops rtppay_pack_vp9 = {NULL, pack_vp9};
const struct rtppay_packer_ops rtppay_pack_mp4v = {NULL, pack_mp4v};
const struct rtppay_packer_ops rtppay_pack_latm = {NULL, pack_latm};
const struct rtppay_packer_ops rtppay_pack_aac = {NULL, pack_aac};
const struct rtppay_packer_ops rtppay_pack_mpeg = {NULL, pack_mpeg};
const struct rtppay_packer_ops rtppay_pack_av1 = {NULL, pack_av1};
