#pragma once
/* RTP payload packers (frame -> RTP packets) and depacketisers (RTP packets ->
 * frames or NAL units), plus the RFC 3550 fixed-header reader and writer.
 *
 * Every packer is built for packets of at most RTPPAY_PACKET_SIZE bytes, RTP
 * header included. Output leaves through the caller's rtppay_handler; nothing
 * here does I/O, keeps timers or starts threads. One object is used by one
 * thread at a time. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 12-byte RTP header + 1422 bytes of payload. */
#define RTPPAY_PACKET_SIZE 1434

/* Delivery flags of depacketisers. */
#define RTPPAY_FLAG_PACKET_LOST 0x100    /* sequence gap before or inside this unit */
#define RTPPAY_FLAG_PACKET_CORRUPT 0x200 /* reserved; never produced here */

/* Upper bound of one reassembled unit or frame (10 MiB). */
#define RTPPAY_MAX_UNIT_SIZE 10485760

struct rtppay_handler
{
    /* A buffer of at least `bytes` bytes, or NULL. */
    void *(*alloc)(void *param, int bytes);
    void (*free)(void *param, void *buffer);
    /* Packer: one finished RTP packet (flags 0), handed to free() right after.
     * Depacketiser: one delivered unit (a NAL unit without start code, or a
     * frame), valid only during the call.
     * A nonzero result stops the current input call, which returns it. */
    int (*packet)(void *param, const void *data, int bytes, uint32_t timestamp, int flags);
};

/* One RTP packet taken apart. Pointers point into the parsed bytes. */
struct rtppkt
{
    unsigned v;  /* version, 2 */
    unsigned p;  /* padding */
    unsigned x;  /* header extension */
    unsigned cc; /* CSRC count, 0..15 */
    unsigned m;  /* marker */
    unsigned pt; /* payload type, 0..127 */
    uint16_t seq;
    uint32_t timestamp;
    uint32_t ssrc;
    uint32_t csrc[15];
    uint16_t extprofile;
    int extlen; /* extension data in bytes (a multiple of 4) */
    const void *extension;
    const void *payload;
    int payloadlen;
};

/* 0, or -1 when `bytes` do not hold a well-formed version 2 packet. */
int rtppkt_parse(struct rtppkt *pkt, const void *data, int bytes);

/* Writes the header of `pkt` (fixed part, CSRCs, extension) to `out`.
 * Returns the header length, or -1 when the version is not 2, the extension
 * length is not a multiple of 4 or `bytes` is too small. */
int rtppkt_write(const struct rtppkt *pkt, void *out, int bytes);

struct rtppay_packer_ops;
struct rtppay_unpacker_ops;

/* Chooses the implementations for a payload type and encoding name: below 96
 * or without a name the static payload type decides, otherwise the name
 * (case-insensitive). 0, or -1 when the format is unknown. Either out
 * pointer may be NULL. */
int rtppay_find(int payload, const char *encoding, const struct rtppay_packer_ops **packer,
                const struct rtppay_unpacker_ops **unpacker);

struct rtppay_packer;
struct rtppay_unpacker;

/* NULL when the encoding is unknown or memory runs out. */
struct rtppay_packer *rtppay_packer_create(int payload, const char *encoding, uint16_t seq, uint32_t ssrc,
                                           const struct rtppay_handler *handler, void *param);
void rtppay_packer_destroy(struct rtppay_packer *packer);
/* Sequence number of the next packet and timestamp of the last input. */
void rtppay_packer_get_info(struct rtppay_packer *packer, uint16_t *seq, uint32_t *timestamp);
/* Cuts one frame into packets, all carrying `timestamp`. 0, or a negative
 * error (-1 header, -7 length info too long, -12 memory, -22 invalid data),
 * or the packet callback's nonzero result. A failed input may already have
 * sent part of the frame; the sequence number counts every packet sent. */
int rtppay_packer_input(struct rtppay_packer *packer, const void *data, int bytes, uint32_t timestamp);

/* NULL when the encoding is unknown or memory runs out. */
struct rtppay_unpacker *rtppay_unpacker_create(int payload, const char *encoding,
                                               const struct rtppay_handler *handler, void *param);
/* Releases the depacketiser and its reassembly buffer; NULL is accepted. */
void rtppay_unpacker_destroy(struct rtppay_unpacker *unpacker);
/* Takes one whole RTP packet. 1 taken, 0 ignored, -22 unparsable or
 * inconsistent, -12 out of memory, or the packet callback's nonzero result. */
int rtppay_unpacker_input(struct rtppay_unpacker *unpacker, const void *packet, int bytes);

#ifdef __cplusplus
}
#endif
