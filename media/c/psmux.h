#pragma once
/* MPEG-2 program stream muxer: each frame becomes one unit of pack header,
 * (on every 30th frame) system header and program stream map, and the frame
 * in PES packets of at most 65535 bytes after the length field. The unit is
 * built in one buffer from the alloc callback and handed to write whole. */
#include "mpegmux.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSMUX_MAX_STREAMS 16

/* Caller's callbacks; param is the value given to psmux_create. write gets
 * the stream id of the frame and a whole PS unit; its result is returned by
 * psmux_input. The buffer goes back to free right after the write. */
typedef struct psmux_handler
{
    void *(*alloc)(void *param, size_t bytes);
    void (*free)(void *param, void *buffer);
    int (*write)(void *param, int stream_id, const void *buffer, size_t bytes);
} psmux_handler;

typedef struct psmux_t psmux_t;

/* Copies the handler table. NULL when memory runs out or a callback is missing. */
psmux_t *psmux_create(const psmux_handler *handler, void *param);
int psmux_destroy(psmux_t *mux);

/* Adds a video (stream id 0xE0 + n) or audio (0xC0 + n) stream and returns its
 * stream id; -1 when mux is NULL, 16 streams exist, the type is neither video
 * nor audio, the extra data cannot be copied or would overflow the map. The
 * extra data is the stream's elementary stream info in the map. */
int psmux_add_stream(psmux_t *mux, int stream_type, const void *extra, size_t extra_bytes);

/* Writes one frame as one PS unit. flags: MPEGMUX_FLAG_KEY, MPEGMUX_FLAG_HAS_AUD;
 * pts and dts are 90 kHz ticks or MPEGMUX_NOPTS. Returns the write callback's
 * result, -1 for an unknown stream id, -12 when alloc gives no buffer, -22
 * for bad arguments. */
int psmux_input(psmux_t *mux, int stream_id, int flags, int64_t pts, int64_t dts, const void *data,
                size_t bytes);

#ifdef __cplusplus
}
#endif
