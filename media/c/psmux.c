#include "psmux.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* System header and map go out on every this many frames. */
#define HEADER_PERIOD 30
/* SCR runs 40 ms ahead of the decoding time. */
#define SCR_LEAD 3600
/* Program mux rate in units of 50 bytes/s, and the system header's rate bound. */
#define MUX_RATE 6106
#define RATE_BOUND 26234
#define PES_MAX_AFTER_LENGTH 0xFFFF

struct psmux_stream
{
    uint8_t stream_id;
    uint8_t stream_type;
    uint8_t *extra;
    uint16_t extra_bytes;
    int key;
    int64_t pts;
    int64_t dts;
    int64_t last_clock;
    /* system header entry */
    uint8_t buffer_bound_scale;
    uint16_t buffer_size_bound; /* 13 bits, units of 128 (scale 0) or 1024 (scale 1) bytes */
};

struct psmux_t
{
    uint8_t map_version; /* 5 bits */
    int count;
    struct psmux_stream streams[PSMUX_MAX_STREAMS];
    size_t map_info_bytes; /* sum of the streams' extra data */
    uint64_t scr_base;     /* 33 bits */
    uint16_t scr_ext;      /* 9 bits */
    uint32_t mux_rate;     /* 22 bits */
    uint32_t rate_bound;   /* 22 bits */
    uint8_t audio_bound;   /* 6 bits; counts the audio streams */
    uint8_t video_bound;   /* 5 bits; counts the video streams */
    uint8_t fixed_flag;
    uint8_t csps_flag;
    uint8_t audio_lock;
    uint8_t video_lock;
    uint8_t packet_rate_restriction;
    int no_aud;
    unsigned frame_counter;
    psmux_handler handler;
    void *param;
};

/* The H.264 delimiter byte: primary_pic_type 7 without the stop bit.
 * Intended, not a slip: the program stream has always carried E0 where the
 * transport stream carries F0. */
#define AUD_H264_PIC 0xE0

psmux_t *psmux_create(const psmux_handler *handler, void *param)
{
    if (!handler || !handler->alloc || !handler->free || !handler->write) {
        return NULL;
    }
    psmux_t *mux = calloc(1, sizeof(*mux));
    if (!mux) {
        return NULL;
    }
    mux->rate_bound = RATE_BOUND;
    mux->handler = *handler;
    mux->param = param;
    return mux;
}

int psmux_destroy(psmux_t *mux)
{
    if (!mux) {
        return 0;
    }
    for (int i = 0; i < mux->count; i++) {
        free(mux->streams[i].extra);
    }
    free(mux);
    return 0;
}

int psmux_add_stream(psmux_t *mux, int stream_type, const void *extra, size_t extra_bytes)
{
    if (!mux || mux->count >= PSMUX_MAX_STREAMS || (!extra && extra_bytes)) {
        return -1;
    }
    int video = mpegmux_is_video_type(stream_type);
    if (!video && !mpegmux_is_audio_type(stream_type)) {
        return -1;
    }
    /* The map length is 16 bits: 10 fixed bytes, 4 per entry and the infos. */
    if (extra_bytes > 0xFFFF ||
        10 + 4 * (size_t)(mux->count + 1) + mux->map_info_bytes + extra_bytes > 0xFFFF) {
        return -1;
    }
    struct psmux_stream *s = &mux->streams[mux->count];
    memset(s, 0, sizeof(*s));
    if (extra_bytes) {
        s->extra = malloc(extra_bytes);
        if (!s->extra) {
            return -1;
        }
        memcpy(s->extra, extra, extra_bytes);
        s->extra_bytes = (uint16_t)extra_bytes;
    }
    if (video) {
        s->stream_id = (uint8_t)(0xE0 + (mux->video_bound & 0x1F));
        mux->video_bound = (mux->video_bound + 1) & 0x1F;
        s->buffer_bound_scale = 1;
        s->buffer_size_bound = 400;
    } else {
        s->stream_id = (uint8_t)(0xC0 + (mux->audio_bound & 0x3F));
        mux->audio_bound = (mux->audio_bound + 1) & 0x3F;
        s->buffer_bound_scale = 0;
        s->buffer_size_bound = 32;
    }
    s->stream_type = (uint8_t)stream_type;
    s->pts = MPEGMUX_NOPTS;
    s->dts = MPEGMUX_NOPTS;
    s->last_clock = MPEGMUX_NOPTS;
    mux->map_info_bytes += extra_bytes;
    mux->count++;
    mux->map_version = (mux->map_version + 1) & 0x1F;
    mux->frame_counter = 0;
    return s->stream_id;
}

static void put16(uint8_t *p, unsigned v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

/* 00 00 01 BA | 01 scr[32..30] 1 scr[29..28] | scr[27..20] | scr[19..15] 1 scr[14..13] |
 * scr[12..5] | scr[4..0] 1 ext[8..7] | ext[6..0] 1 | mux rate(22) 11 | 11111 000 */
static size_t write_pack_header(const psmux_t *mux, uint8_t *p)
{
    uint64_t scr = mux->scr_base;
    unsigned ext = mux->scr_ext;
    p[0] = 0x00;
    p[1] = 0x00;
    p[2] = 0x01;
    p[3] = 0xBA;
    p[4] = (uint8_t)(0x40 | ((scr >> 27) & 0x38) | 0x04 | ((scr >> 28) & 0x03));
    p[5] = (uint8_t)(scr >> 20);
    p[6] = (uint8_t)(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03));
    p[7] = (uint8_t)(scr >> 5);
    p[8] = (uint8_t)(((scr << 3) & 0xF8) | 0x04 | ((ext >> 7) & 0x03));
    p[9] = (uint8_t)(((ext << 1) & 0xFE) | 0x01);
    p[10] = (uint8_t)(mux->mux_rate >> 14);
    p[11] = (uint8_t)(mux->mux_rate >> 6);
    p[12] = (uint8_t)(((mux->mux_rate << 2) & 0xFC) | 0x03);
    p[13] = 0xF8;
    return 14;
}

/* 00 00 01 BB | length | 1 rate bound(22) 1 | audio bound(6) fixed csps |
 * audio lock, video lock, 1, video bound(5) | restriction 1111111 |
 * { stream id | 11 scale size bound(13) } */
static size_t write_system_header(const psmux_t *mux, uint8_t *p)
{
    p[0] = 0x00;
    p[1] = 0x00;
    p[2] = 0x01;
    p[3] = 0xBB;
    put16(p + 4, (unsigned)(6 + 3 * mux->count));
    p[6] = (uint8_t)(0x80 | ((mux->rate_bound >> 15) & 0x7F));
    p[7] = (uint8_t)(mux->rate_bound >> 7);
    p[8] = (uint8_t)(((mux->rate_bound << 1) & 0xFE) | 0x01);
    p[9] = (uint8_t)((mux->audio_bound << 2) | (mux->fixed_flag << 1) | mux->csps_flag);
    p[10] = (uint8_t)((mux->audio_lock << 7) | (mux->video_lock << 6) | 0x20 | (mux->video_bound & 0x1F));
    p[11] = (uint8_t)((mux->packet_rate_restriction << 7) | 0x7F);
    size_t pos = 12;
    for (int i = 0; i < mux->count; i++) {
        const struct psmux_stream *s = &mux->streams[i];
        p[pos] = s->stream_id;
        p[pos + 1] = (uint8_t)(0xC0 | (s->buffer_bound_scale << 5) | ((s->buffer_size_bound >> 8) & 0x1F));
        p[pos + 2] = (uint8_t)s->buffer_size_bound;
        pos += 3;
    }
    return pos;
}

/* 00 00 01 BC | length | 1 1 0 version(5) | 0000000 1 | info length 0 | ES map length |
 * { type | id | info length | info } | CRC-32 over all of it */
static size_t write_map(const psmux_t *mux, uint8_t *p)
{
    size_t es_map = 4 * (size_t)mux->count + mux->map_info_bytes;
    p[0] = 0x00;
    p[1] = 0x00;
    p[2] = 0x01;
    p[3] = 0xBC;
    put16(p + 4, (unsigned)(10 + es_map));
    p[6] = (uint8_t)(0xC0 | mux->map_version);
    p[7] = 0x01;
    put16(p + 8, 0);
    put16(p + 10, (unsigned)es_map);
    size_t pos = 12;
    for (int i = 0; i < mux->count; i++) {
        const struct psmux_stream *s = &mux->streams[i];
        p[pos] = s->stream_type;
        p[pos + 1] = s->stream_id;
        put16(p + pos + 2, s->extra_bytes);
        if (s->extra_bytes) {
            memcpy(p + pos + 4, s->extra, s->extra_bytes);
        }
        pos += 4 + s->extra_bytes;
    }
    uint32_t crc = mpegmux_crc32(p, pos);
    p[pos] = (uint8_t)(crc >> 24);
    p[pos + 1] = (uint8_t)(crc >> 16);
    p[pos + 2] = (uint8_t)(crc >> 8);
    p[pos + 3] = (uint8_t)crc;
    return pos + 4;
}

int psmux_input(psmux_t *mux, int stream_id, int flags, int64_t pts, int64_t dts, const void *data,
                size_t bytes)
{
    if (!mux || (!data && bytes)) {
        return -EINVAL;
    }
    struct psmux_stream *s = NULL;
    for (int i = 0; i < mux->count; i++) {
        if (mux->streams[i].stream_id == stream_id) {
            s = &mux->streams[i];
            break;
        }
    }
    if (!s) {
        return -1;
    }
    s->key = flags & MPEGMUX_FLAG_KEY;
    s->pts = pts;
    s->dts = dts;
    mux->no_aud = (flags & MPEGMUX_FLAG_HAS_AUD) != 0;

    int64_t clock = dts != MPEGMUX_NOPTS ? dts : pts;
    if (clock != MPEGMUX_NOPTS) {
        /* A clock running backwards (32-bit wrap, device reset) restarts the
         * header cadence so that a late joiner gets a map right away. */
        if (s->last_clock != MPEGMUX_NOPTS && clock < s->last_clock) {
            mux->frame_counter = 0;
        }
        s->last_clock = clock;
    }

    /* Room: the caller's bound of 64 bytes per PES packet plus 17 x 64 for
     * the fixed headers, and the elementary stream infos of the map. */
    size_t capacity = bytes + 64 * (17 + bytes / PES_MAX_AFTER_LENGTH) + mux->map_info_bytes;
    if (capacity < bytes) {
        return -EINVAL;
    }
    uint8_t *buf = mux->handler.alloc(mux->param, capacity);
    if (!buf) {
        return -ENOMEM;
    }

    mux->scr_base = clock != MPEGMUX_NOPTS ? ((uint64_t)clock - SCR_LEAD) & 0x1FFFFFFFFULL : 0;
    mux->scr_ext = 0;
    mux->mux_rate = MUX_RATE;
    size_t pos = write_pack_header(mux, buf);
    if (mux->frame_counter % HEADER_PERIOD == 0) {
        pos += write_system_header(mux, buf + pos);
        pos += write_map(mux, buf + pos);
    }

    /* The delimiter goes into the first PES packet only. */
    int aud_due = !mux->no_aud;
    const uint8_t *p = data;
    size_t left = bytes;
    do {
        uint8_t *pes = buf + pos;
        size_t head = mpegmux_pes_header(pes, MPEGMUX_PES_HEADER_MAX, s->stream_id, s->key, pts, dts);
        pos += head;
        size_t aud_len = aud_due ? mpegmux_aud(buf + pos, s->stream_type, AUD_H264_PIC) : 0;
        aud_due = 0;
        pos += aud_len;
        size_t room = PES_MAX_AFTER_LENGTH - (head - 6) - aud_len;
        size_t take = left < room ? left : room;
        if (take) {
            memcpy(buf + pos, p, take);
            p += take;
            left -= take;
            pos += take;
        }
        put16(pes + 4, (unsigned)((head - 6) + aud_len + take));
    } while (left);

    int r = mux->handler.write(mux->param, s->stream_id, buf, pos);
    mux->handler.free(mux->param, buf);
    mux->frame_counter++;
    return r;
}
