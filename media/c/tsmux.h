#pragma once
/* MPEG-2 transport stream muxer: one program of up to four elementary
 * streams, PAT and PMT repeated by time and in front of every video key
 * frame, each frame one PES packet cut into
 * 188-byte transport packets. Every packet leaves through the write callback
 * as soon as it is built; nothing is buffered between inputs. */
#include "mpegmux.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSMUX_PACKET_SIZE 188
#define TSMUX_MAX_STREAMS 4

/* Caller's callbacks; param is the value given to tsmux_create. alloc is asked
 * for one packet (188 bytes) at a time and the packet is handed to free right
 * after its write, so a single reused buffer is enough. write returns 0 on
 * success; any other value ends the input call and is returned by it. */
typedef struct tsmux_handler
{
    void *(*alloc)(void *param, size_t bytes);
    void (*free)(void *param, void *buffer);
    int (*write)(void *param, const void *buffer, size_t bytes);
} tsmux_handler;

typedef struct tsmux_t tsmux_t;

/* Copies the handler table. NULL when memory runs out or a callback is missing. */
tsmux_t *tsmux_create(const tsmux_handler *handler, void *param);
int tsmux_destroy(tsmux_t *mux);

/* Adds an elementary stream of the given stream type (27 H.264, 36 H.265, ...)
 * and returns its PID (0x101 and up); -1 when four streams exist, -12 when
 * memory runs out, -22 for bad arguments. Extra data is copied; only its
 * length and, for Opus (156), its tenth byte (channel count) are used. */
int tsmux_add_stream(tsmux_t *mux, int stream_type, const void *extra, size_t extra_bytes);

/* Writes one frame. flags: MPEGMUX_FLAG_KEY, MPEGMUX_FLAG_HAS_AUD. pts and dts
 * are 90 kHz ticks or MPEGMUX_NOPTS. Returns 0, -2 for an unknown PID, -12
 * when alloc gives no buffer, -22 for bad arguments, or the first nonzero
 * write result. A failed call may already have written some packets. */
int tsmux_input(tsmux_t *mux, int pid, int flags, int64_t pts, int64_t dts, const void *data, size_t bytes);

#ifdef __cplusplus
}
#endif
