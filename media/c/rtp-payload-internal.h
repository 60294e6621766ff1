#pragma once
/* Shared state of the packers and depacketisers; not part of the public API. */
#include "rtp-payload.h"

#include <stdint.h>

struct rtppay_packer_ops
{
    /* 0, or -1 when the packer cannot work with these settings. */
    int (*init)(struct rtppay_packer *packer);
    int (*input)(struct rtppay_packer *packer, const uint8_t *data, int bytes);
};

struct rtppay_packer
{
    const struct rtppay_packer_ops *ops;
    struct rtppkt pkt; /* header template: pt, seq, timestamp, ssrc; marker per packet */
    int size;          /* maximum packet size, RTP header included */
    struct rtppay_handler handler;
    void *param;
    int sent; /* packets sent since creation (MPEG audio marks only the first) */
};

/* Sends one packet made of the RTP header, `hdr` and `data`. 0, -1 header,
 * -12 no buffer, or the packet callback's nonzero result. The sequence
 * number advances when the packet was handed out. */
int rtppay_packer_send(struct rtppay_packer *p, const uint8_t *hdr, int hdrlen, const uint8_t *data, int len,
                       int marker);
/* Next NAL unit of an Annex-B stream at or after *pos; trailing zero bytes
 * (the leading zero of a 4-byte start code) are not part of the unit.
 * 1 found (*nal, *len set, *pos moved), 0 none left. */
int rtppay_annexb_next(const uint8_t *data, int bytes, int *pos, const uint8_t **nal, int *len);

struct rtppay_unpacker_ops
{
    int (*input)(struct rtppay_unpacker *u, const struct rtppkt *pkt);
    int kind; /* frame-buffer formats: RTPPAY_FB_* */
};

struct rtppay_unpacker
{
    const struct rtppay_unpacker_ops *ops;
    struct rtppay_handler handler;
    void *param;
    int payload;

    /* sequence tracking */
    int seqstarted;
    uint16_t seq;
    int lost; /* 0 or RTPPAY_FLAG_PACKET_LOST, goes with the next delivery */

    /* reassembly buffer */
    uint8_t *buf;
    int len;
    int cap;

    int assembling;     /* H.264/H.265: a fragmented unit is open; LATM: a fragmented element */
    int damaged;        /* frame-buffer: the collected frame is incomplete */
    int havets;         /* frame-buffer: `timestamp` belongs to the collected frame */
    uint32_t timestamp; /* timestamp of the collected frame */
    uint32_t lastts;    /* MPEG audio: timestamp of the previous packet */
};

/* Sequence check: sets the lost flag on a gap; 1 when a gap was seen. */
int rtppay_unpacker_track(struct rtppay_unpacker *u, uint16_t seq);
/* Makes room for `more` bytes after `len`; grows by `step` below `limit`,
 * else by a quarter. 0, -22 over RTPPAY_MAX_UNIT_SIZE, -12 no memory. */
int rtppay_unpacker_reserve(struct rtppay_unpacker *u, int more, int step, int limit);
/* Delivers data with the pending lost flag and clears it. */
int rtppay_unpacker_deliver(struct rtppay_unpacker *u, const uint8_t *data, int len, uint32_t ts);

extern const struct rtppay_packer_ops rtppay_pack_h264;
extern const struct rtppay_packer_ops rtppay_pack_h265;
extern const struct rtppay_packer_ops rtppay_pack_plain;
extern const struct rtppay_packer_ops rtppay_pack_ts;
extern const struct rtppay_packer_ops rtppay_pack_vp8;
extern const struct rtppay_packer_ops rtppay_pack_vp9;
extern const struct rtppay_packer_ops rtppay_pack_mp4v;
extern const struct rtppay_packer_ops rtppay_pack_latm;
extern const struct rtppay_packer_ops rtppay_pack_aac;
extern const struct rtppay_packer_ops rtppay_pack_mpeg;
extern const struct rtppay_packer_ops rtppay_pack_av1;

extern const struct rtppay_unpacker_ops rtppay_unpack_h264;
extern const struct rtppay_unpacker_ops rtppay_unpack_h265;
extern const struct rtppay_unpacker_ops rtppay_unpack_plain;
extern const struct rtppay_unpacker_ops rtppay_unpack_ts;
extern const struct rtppay_unpacker_ops rtppay_unpack_ps;
extern const struct rtppay_unpacker_ops rtppay_unpack_vp8;
extern const struct rtppay_unpacker_ops rtppay_unpack_vp9;
extern const struct rtppay_unpacker_ops rtppay_unpack_mp4v;
extern const struct rtppay_unpacker_ops rtppay_unpack_latm;
extern const struct rtppay_unpacker_ops rtppay_unpack_aac;
extern const struct rtppay_unpacker_ops rtppay_unpack_mpeg;
extern const struct rtppay_unpacker_ops rtppay_unpack_av1;
