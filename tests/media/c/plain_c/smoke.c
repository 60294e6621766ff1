/* Links the C media modules into a C program (no C++ runtime) and runs each
 * family once: an H.265 frame through the RTP packer and back through the
 * depacketiser, the same frame into an MPEG-TS and an MPEG-PS muxer, and an
 * RTSP request through the message parser. Exit status 0 when all agree. */
#include "httpmsg.h"
#include "mediac.h"
#include "psmux.h"
#include "rtp-payload.h"
#include "tsmux.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Four start code bytes plus a NAL unit of 3996 bytes, which is long enough that main can insist
   on at least three RTP packets. */
#define FRAME_BYTES 4000

/* One collector is the callback parameter for every module. The packer fills packets, sizes and
   count, main feeds those back, and the depacketiser then fills units and unitBytes. Both muxers
   add to muxed, so main zeroes it before each of them. */
struct sink
{
    unsigned char packets[8][RTPPAY_PACKET_SIZE];
    int sizes[8];
    int count;
    size_t muxed;
    int units;
    int unitBytes;
};

static void *allocBuffer(void *param, int bytes)
{
    (void)param;
    return malloc((size_t)bytes);
}

/* Needed beside allocBuffer because the muxer handlers pass the size as size_t and the RTP
   handlers as int. */
static void *allocMux(void *param, size_t bytes)
{
    (void)param;
    return malloc(bytes);
}

static void freeBuffer(void *param, void *buffer)
{
    (void)param;
    free(buffer);
}

/* Copies the packet, since main replays the packets only after the packer has returned. A ninth
   packet or an oversized one gives -1 instead of writing past the arrays. */
static int keepPacket(void *param, const void *data, int bytes, uint32_t timestamp, int flags)
{
    struct sink *s = param;
    (void)timestamp;
    (void)flags;
    if (s->count == 8 || bytes > RTPPAY_PACKET_SIZE)
        return -1;
    memcpy(s->packets[s->count], data, (size_t)bytes);
    s->sizes[s->count++] = bytes;
    return 0;
}

/* Counts units but keeps only the length of the latest one; main requires units to be 1, so that
   length is unambiguous. */
static int keepUnit(void *param, const void *data, int bytes, uint32_t timestamp, int flags)
{
    struct sink *s = param;
    (void)data;
    (void)timestamp;
    (void)flags;
    s->units++;
    s->unitBytes = bytes;
    return 0;
}

/* Each call must bring exactly one transport packet starting with the sync byte 0x47. The size is
   tested first, so the byte is read only from a full packet. */
static int countTs(void *param, const void *buffer, size_t bytes)
{
    struct sink *s = param;
    if (bytes != TSMUX_PACKET_SIZE || ((const unsigned char *)buffer)[0] != 0x47)
        return -1;
    s->muxed += bytes;
    return 0;
}

/* Each call must bring a unit that opens with the pack start code 00 00 01 BA; the length test
   comes first to keep the four reads in range. */
static int countPs(void *param, int stream_id, const void *buffer, size_t bytes)
{
    struct sink *s = param;
    const unsigned char *b = buffer;
    (void)stream_id;
    if (bytes < 4 || b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA)
        return -1;
    s->muxed += bytes;
    return 0;
}

static int fail(const char *what)
{
    fprintf(stderr, "media/c smoke: %s\n", what);
    return 1;
}

int main(void)
{
    /* Static storage starts as zeros, which supplies the three zero bytes in front of the 0x01 of
       the start code. */
    static unsigned char frame[FRAME_BYTES];
    static struct sink s;
    int i;

    /* One Annex-B access unit: start code, IDR_W_RADL header, a body free of
     * start codes. */
    frame[3] = 0x01;
    frame[4] = 0x26;
    frame[5] = 0x01;
    /* Setting the low bit makes every body byte odd, so no 00 can occur and no false start code
       can split the unit. */
    for (i = 6; i < FRAME_BYTES; i++)
        frame[i] = (unsigned char)(i | 1);

    if (!mediac_version())
        return fail("no version");

    {
        const struct rtppay_handler packer = {allocBuffer, freeBuffer, keepPacket};
        const struct rtppay_handler unpacker = {allocBuffer, freeBuffer, keepUnit};
        struct rtppay_packer *p = rtppay_packer_create(98, "H265", 1, 0x1234, &packer, &s);
        struct rtppay_unpacker *u = rtppay_unpacker_create(98, "H265", &unpacker, &s);
        if (!p || !u)
            return fail("no H.265 packer or depacketiser");
        if (rtppay_packer_input(p, frame, FRAME_BYTES, 3000) != 0 || s.count < 3)
            return fail("H.265 frame not cut into fragments");
        for (i = 0; i < s.count; i++)
            if (rtppay_unpacker_input(u, s.packets[i], s.sizes[i]) != 1)
                return fail("RTP packet refused by the depacketiser");
        /* The start code does not travel over RTP, so 4000 - 4 = 3996 bytes must come back, as a
           single unit. */
        if (s.units != 1 || s.unitBytes != FRAME_BYTES - 4)
            return fail("H.265 unit not reassembled");
        rtppay_packer_destroy(p);
        rtppay_unpacker_destroy(u);
    }

    {
        const tsmux_handler handler = {allocMux, freeBuffer, countTs};
        tsmux_t *ts = tsmux_create(&handler, &s);
        /* A failed create becomes -1 here, and the check of pid below then stops before the null
           muxer is used. */
        const int pid = ts ? tsmux_add_stream(ts, MPEGMUX_STREAM_H265, NULL, 0) : -1;
        s.muxed = 0;
        if (pid < 0 || tsmux_input(ts, pid, MPEGMUX_FLAG_KEY, 3000, 3000, frame, FRAME_BYTES) != 0 ||
            s.muxed <= FRAME_BYTES)
            return fail("MPEG-TS muxer");
        tsmux_destroy(ts);
    }

    {
        const psmux_handler handler = {allocMux, freeBuffer, countPs};
        psmux_t *ps = psmux_create(&handler, &s);
        const int id = ps ? psmux_add_stream(ps, MPEGMUX_STREAM_H265, NULL, 0) : -1;
        s.muxed = 0;
        if (id < 0 || psmux_input(ps, id, MPEGMUX_FLAG_KEY, 3000, 3000, frame, FRAME_BYTES) != 0 ||
            s.muxed <= FRAME_BYTES)
            return fail("MPEG-PS muxer");
        psmux_destroy(ps);
    }

    {
        static const char request[] = "OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 7\r\n\r\n";
        struct httpmsg_parser *parser = httpmsg_parser_create(HTTPMSG_REQUEST, NULL, NULL);
        size_t bytes = sizeof(request) - 1;
        /* Starts at a value other than 7, so a getter that stores nothing cannot pass the check. */
        int cseq = 0;
        if (!parser || httpmsg_parser_input(parser, request, &bytes) != 0 ||
            httpmsg_get_header_int(parser, "CSeq", &cseq) != 0 || cseq != 7)
            return fail("RTSP request parser");
        httpmsg_parser_destroy(parser);
    }
    return 0;
}
