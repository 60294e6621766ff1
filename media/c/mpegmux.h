#pragma once
/* Pieces shared by the MPEG-2 transport stream and program stream muxers:
 * timestamp and flag conventions, the stream-type sets, the PES header writer
 * and the CRC of PSI sections and program stream maps. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A PTS or DTS the caller does not have. Timestamps are 90 kHz ticks. */
#define MPEGMUX_NOPTS INT64_MIN

/* Input flags. */
#define MPEGMUX_FLAG_KEY 0x0001     /* the frame is a random access point */
#define MPEGMUX_FLAG_HAS_AUD 0x8000 /* data already starts with an access unit delimiter */

/* Stream types of the program map (ISO/IEC 13818-1 table 2-34 and common private ones). */
#define MPEGMUX_STREAM_H264 27
#define MPEGMUX_STREAM_H265 36
#define MPEGMUX_STREAM_OPUS 156

/* Largest PES header the writer produces: 9 fixed bytes, PTS and DTS. */
#define MPEGMUX_PES_HEADER_MAX 19

/* Longest access unit delimiter mpegmux_aud writes. */
#define MPEGMUX_AUD_MAX 7

int mpegmux_is_video_type(int stream_type);
int mpegmux_is_audio_type(int stream_type);

/* Writes a PES header into buf (capacity bytes) and returns its length, or 0
 * when capacity is 8 bytes or less or cannot hold the header. The two PES
 * packet length bytes (offsets 4 and 5) are left 0 for the caller.
 *
 *   00 00 01 | stream id | length(16) | 10 00 0 a 0 0 | PTS_DTS 00 0000 | hdr len | [PTS] [DTS]
 *
 * a (data alignment) is set for key frames. A DTS is written only beside a
 * PTS and only when it differs from it; '01' (DTS alone) is forbidden. */
size_t mpegmux_pes_header(uint8_t *buf, size_t capacity, int stream_id, int key, int64_t pts, int64_t dts);

/* Writes the access unit delimiter that goes in front of a frame of
 * stream_type into buf (room for MPEGMUX_AUD_MAX bytes) and returns its
 * length; 0 for stream types that get none.
 *
 *   H.264: 00 00 00 01 | 09 (NAL type 9)     | h264_pic
 *   H.265: 00 00 00 01 | 46 01 (NAL type 35) | 50 (pic_type 2, stop bit)
 *
 * The H.264 byte (primary_pic_type in its top 3 bits) is the muxer's own. */
size_t mpegmux_aud(uint8_t *buf, int stream_type, uint8_t h264_pic);

/* CRC-32/MPEG-2: polynomial 0x04C11DB7, initial value all ones, no reflection,
 * no final inversion. */
uint32_t mpegmux_crc32(const uint8_t *data, size_t bytes);

#ifdef __cplusplus
}
#endif
