/* RFC 3550 fixed header:
 *
 *  0                   1                   2                   3
 *  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
 * +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
 * |V=2|P|X|  CC   |M|     PT      |       sequence number         |
 * |                           timestamp                           |
 * |                             SSRC                              |
 * |                 CSRC list (CC x 32 bits) ...                  |
 * |      profile (16)             |   length in 32-bit words (16) | (X)
 * |                 extension data ...                            |
 * +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
 * The last payload byte counts the padding when P is set. */
#include "rtp-payload.h"

#include <string.h>

/* Translates between the wire form of an RTP packet and struct rtppkt, assembling big-endian
   values byte by byte so that neither alignment nor host byte order matters. Parsing leaves the
   extension and payload pointers inside the caller's bytes, so those must outlive the struct.
   Writing produces the header alone and returns its length, which is where the caller places the
   payload. */
static uint16_t rd16(const uint8_t *p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

static uint32_t rd32(const uint8_t *p)
{
    /* The casts come before the shifts because a byte promotes to int, and a first byte of 0x80 or
       more shifted by 24 would overflow it. */
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static void wr16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

static void wr32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

int rtppkt_parse(struct rtppkt *pkt, const void *data, int bytes)
{
    const uint8_t *p = (const uint8_t *)data;
    if (!pkt || !p || bytes < 12)
        return -1;
    memset(pkt, 0, sizeof(*pkt));
    pkt->v = p[0] >> 6;
    pkt->p = (p[0] >> 5) & 1;
    pkt->x = (p[0] >> 4) & 1;
    pkt->cc = p[0] & 0x0F;
    pkt->m = p[1] >> 7;
    pkt->pt = p[1] & 0x7F;
    pkt->seq = rd16(p + 2);
    pkt->timestamp = rd32(p + 4);
    pkt->ssrc = rd32(p + 8);
    if (pkt->v != 2)
        return -1;

    int hdr = 12 + 4 * (int)pkt->cc;
    /* Smallest size the flags allow, checked before the CSRC and extension header reads: cc = 2
       with X and P set needs 12 + 8 + 4 + 1 = 25 bytes. */
    if (bytes < hdr + (pkt->x ? 4 : 0) + (pkt->p ? 1 : 0))
        return -1;
    for (unsigned i = 0; i < pkt->cc; i++)
        pkt->csrc[i] = rd32(p + 12 + 4 * i);

    if (pkt->x) {
        pkt->extprofile = rd16(p + hdr);
        pkt->extlen = rd16(p + hdr + 2) * 4;
        hdr += 4;
        if (bytes - hdr < pkt->extlen)
            return -1;
        pkt->extension = pkt->extlen ? p + hdr : NULL;
        hdr += pkt->extlen;
    }

    int len = bytes - hdr;
    if (pkt->p) {
        if (len < 1)
            return -1;
        int pad = p[bytes - 1];
        /* Padding may use up everything after the header: len 4 with a last byte of 4 gives an
           empty payload, not an error. */
        if (pad > len)
            return -1;
        len -= pad;
    }
    pkt->payload = p + hdr;
    pkt->payloadlen = len;
    return 0;
}

int rtppkt_write(const struct rtppkt *pkt, void *out, int bytes)
{
    uint8_t *p = (uint8_t *)out;
    if (!pkt || !p || pkt->v != 2 || pkt->cc > 15 || pkt->extlen < 0 || pkt->extlen % 4 != 0 ||
        pkt->extlen > 0xFFFF * 4)
        return -1;
    /* Whole header size, checked once so the writes below need no checks: cc = 1 and extlen 8 give
       12 + 4 + 4 + 8 = 28. */
    int hdr = 12 + 4 * (int)pkt->cc + (pkt->x ? 4 + pkt->extlen : 0);
    if (bytes < hdr)
        return -1;
    p[0] = (uint8_t)((2u << 6) | ((pkt->p & 1) << 5) | ((pkt->x & 1) << 4) | pkt->cc);
    p[1] = (uint8_t)(((pkt->m & 1) << 7) | (pkt->pt & 0x7F));
    wr16(p + 2, pkt->seq);
    wr32(p + 4, pkt->timestamp);
    wr32(p + 8, pkt->ssrc);
    int off = 12;
    for (unsigned i = 0; i < pkt->cc; i++, off += 4)
        wr32(p + off, pkt->csrc[i]);
    if (pkt->x) {
        wr16(p + off, pkt->extprofile);
        /* The struct counts bytes and the wire counts words, so 8 is written as 2; the limit
           checked on entry keeps the cast lossless. */
        wr16(p + off + 2, (uint16_t)(pkt->extlen / 4));
        off += 4;
        if (pkt->extlen > 0) {
            if (!pkt->extension)
                return -1;
            memcpy(p + off, pkt->extension, (size_t)pkt->extlen);
        }
        off += pkt->extlen;
    }
    return off;
}
