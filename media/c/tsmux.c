/*
 * Packs elementary stream frames into an MPEG transport stream with a single program. Streams are
 * added first and get a PID each; every input call then writes the PAT and PMT if they are due,
 * followed by the frame as one PES packet cut into fixed-size transport packets. Changes to the
 * program or its clock do not write tables themselves but set a shared flag, which the next input
 * acts on. Packets are allocated, written and freed through the caller's callbacks, one at a time.
 */
#include "tsmux.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#define PID_PAT 0x0000
/* Stands for no clock stream chosen yet; it is the null packet PID, which no stream here is given. */
#define PID_NONE 0x1FFF
/* PIDs are handed out upwards from here: the PMT takes 0x100, the first stream 0x101. */
#define FIRST_PID 0x100
/* PAT and PMT go out again when the clock has moved this far (400 ms). */
#define TABLE_INTERVAL 36000
/* Room to build a section in; write_psi accepts only what fits in one packet, which is far less. */
#define PSI_ROOM 1024

struct tsmux_stream
{
    uint16_t pid;
    uint8_t stream_id;
    uint8_t stream_type;
    uint8_t cc;
    /* Own copy of the caller's data, freed by tsmux_destroy; NULL when none was given. */
    uint8_t *extra;
    size_t extra_bytes;
    int key;
    int64_t pts;
    int64_t dts;
    int64_t last_clock; /* clock of this stream's previous input, to see it move backwards */
};

struct tsmux_program
{
    uint16_t pmt_pid;
    uint16_t number;
    uint8_t version; /* 5 bits */
    uint8_t cc;
    /* The stream whose packets carry the PCR. Once video has it, it does not move again. */
    uint16_t pcr_pid;
    int count;
    struct tsmux_stream streams[TSMUX_MAX_STREAMS];
};

struct tsmux_t
{
    uint16_t transport_stream_id;
    uint8_t pat_version;
    uint8_t pat_cc;
    struct tsmux_program *program;
    uint16_t next_pid;
    /* Set by anything that calls for new tables, and cleared by tsmux_input when it writes them. */
    int tables_due;
    int64_t last_table_clock;
    int no_aud;
    tsmux_handler handler;
    void *param;
    /* Shared by PAT and PMT, so one section must be written out before the next is built. */
    uint8_t psi[PSI_ROOM];
};

/* The H.264 delimiter byte: primary_pic_type 7 (any slice type), stop bit. */
#define AUD_H264_PIC 0xF0

/* All three callbacks are required, as every packet goes through them. The handler table is
   copied; param is kept as a pointer and must stay good for as long as the callbacks use it. */
tsmux_t *tsmux_create(const tsmux_handler *handler, void *param)
{
    if (!handler || !handler->alloc || !handler->free || !handler->write) {
        return NULL;
    }
    tsmux_t *mux = calloc(1, sizeof(*mux));
    if (!mux) {
        return NULL;
    }
    mux->transport_stream_id = 1;
    mux->next_pid = FIRST_PID;
    mux->tables_due = 1;
    mux->last_table_clock = MPEGMUX_NOPTS;
    mux->handler = *handler;
    mux->param = param;
    return mux;
}

int tsmux_destroy(tsmux_t *mux)
{
    if (!mux) {
        return 0;
    }
    if (mux->program) {
        for (int i = 0; i < mux->program->count; i++) {
            free(mux->program->streams[i].extra);
        }
        free(mux->program);
    }
    free(mux);
    return 0;
}

/* Streams of one kind share an id, and the PID tells them apart. 0xBD is private stream 1, used
   for whatever is neither video nor audio. */
static int stream_id_of(int stream_type)
{
    if (mpegmux_is_video_type(stream_type)) {
        return 0xE0;
    }
    if (mpegmux_is_audio_type(stream_type)) {
        return 0xC0;
    }
    return 0xBD;
}

/* Returns the PID to pass to tsmux_input, or a negative value. The program is created with the
   first stream, which is why the PMT gets the lowest PID. */
int tsmux_add_stream(tsmux_t *mux, int stream_type, const void *extra, size_t extra_bytes)
{
    if (!mux || stream_type < 0 || stream_type > 255 || (!extra && extra_bytes)) {
        return -EINVAL;
    }
    if (!mux->program) {
        struct tsmux_program *program = calloc(1, sizeof(*program));
        if (!program) {
            return -1;
        }
        program->pmt_pid = mux->next_pid++;
        program->number = 1;
        program->pcr_pid = PID_NONE;
        mux->program = program;
    }
    struct tsmux_program *program = mux->program;
    if (program->count >= TSMUX_MAX_STREAMS) {
        return -1;
    }
    struct tsmux_stream *s = &program->streams[program->count];
    memset(s, 0, sizeof(*s));
    if (extra_bytes) {
        s->extra = malloc(extra_bytes);
        if (!s->extra) {
            /* Neither count nor next_pid has moved yet, so a failure here leaves the slot free for
               the next call. */
            return -ENOMEM;
        }
        memcpy(s->extra, extra, extra_bytes);
        s->extra_bytes = extra_bytes;
    }
    s->pid = mux->next_pid++;
    s->stream_type = (uint8_t)stream_type;
    s->stream_id = (uint8_t)stream_id_of(stream_type);
    s->pts = MPEGMUX_NOPTS;
    s->dts = MPEGMUX_NOPTS;
    s->last_clock = MPEGMUX_NOPTS;
    program->count++;
    /* A changed stream list needs a new version, or receivers would keep to the PMT they know.
       Five bits: 31 is followed by 0. */
    program->version = (program->version + 1) & 0x1F;
    mux->tables_due = 1;
    return s->pid;
}

static struct tsmux_stream *find_stream(struct tsmux_program *program, int pid)
{
    /* No program means no stream was added yet; tsmux_input reports that as an unknown PID. */
    if (!program) {
        return NULL;
    }
    for (int i = 0; i < program->count; i++) {
        if (program->streams[i].pid == pid) {
            return &program->streams[i];
        }
    }
    return NULL;
}

static void put16(uint8_t *p, unsigned v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

/* The checksum covers the len bytes before it and is stored behind them, high byte first, so the
   section's length field must already be filled in. */
static void put_crc(uint8_t *section, size_t len)
{
    uint32_t crc = mpegmux_crc32(section, len);
    section[len] = (uint8_t)(crc >> 24);
    section[len + 1] = (uint8_t)(crc >> 16);
    section[len + 2] = (uint8_t)(crc >> 8);
    section[len + 3] = (uint8_t)crc;
}

/* One section in one transport packet:
 *   47 | 010 PID(13) | 0001 cc | pointer 00 | section | FF ... */
static int write_psi(tsmux_t *mux, int pid, uint8_t *cc, size_t section_bytes)
{
    /* Five bytes go to the packet header and the pointer field, which leaves 183 of a 188-byte
       packet. A larger section is refused, not split. */
    if (section_bytes > TSMUX_PACKET_SIZE - 5) {
        return -E2BIG;
    }
    uint8_t *pkt = mux->handler.alloc(mux->param, TSMUX_PACKET_SIZE);
    if (!pkt) {
        return -ENOMEM;
    }
    pkt[0] = 0x47;
    pkt[1] = (uint8_t)(0x40 | ((pid >> 8) & 0x1F));
    pkt[2] = (uint8_t)pid;
    pkt[3] = (uint8_t)(0x10 | *cc);
    *cc = (*cc + 1) & 0x0F;
    pkt[4] = 0;
    memcpy(pkt + 5, mux->psi, section_bytes);
    memset(pkt + 5 + section_bytes, 0xFF, TSMUX_PACKET_SIZE - 5 - section_bytes);
    int r = mux->handler.write(mux->param, pkt, TSMUX_PACKET_SIZE);
    mux->handler.free(mux->param, pkt);
    return r;
}

/* PAT: 00 | 1011 len(12) | tsid | 11 ver(5) 1 | 00 | 00 | { program, 111 PMT PID } | CRC */
static int write_pat(tsmux_t *mux)
{
    uint8_t *p = mux->psi;
    int programs = mux->program ? 1 : 0;
    size_t len = 8;
    p[0] = 0x00;
    /* The length counts what follows it: 5 bytes of header, 4 for the program and 4 of CRC make
       13, so the field is 0xB00D and the whole section 16 bytes. */
    put16(p + 1, 0xB000 | (unsigned)(9 + 4 * programs));
    put16(p + 3, mux->transport_stream_id);
    p[5] = (uint8_t)(0xC1 | (mux->pat_version << 1));
    p[6] = 0;
    p[7] = 0;
    if (programs) {
        put16(p + 8, mux->program->number);
        put16(p + 10, 0xE000 | mux->program->pmt_pid);
        len += 4;
    }
    put_crc(p, len);
    return write_psi(mux, PID_PAT, &mux->pat_cc, len + 4);
}

/* PMT: 02 | 1011 len | program | 11 ver 1 | 00 | 00 | 111 PCR PID | 1111 info len(12) |
 *      { type, 111 PID, 1111 ES info len, ES info } | CRC */
static int write_pmt(tsmux_t *mux)
{
    struct tsmux_program *program = mux->program;
    uint8_t *p = mux->psi;
    p[0] = 0x02;
    put16(p + 3, program->number);
    p[5] = (uint8_t)(0xC1 | (program->version << 1));
    p[6] = 0;
    p[7] = 0;
    put16(p + 8, 0xE000 | program->pcr_pid);
    put16(p + 10, 0xF000);
    size_t pos = 12;
    for (int i = 0; i < program->count; i++) {
        const struct tsmux_stream *s = &program->streams[i];
        /* The first test keeps the subtraction in the second from wrapping below zero. A stream
           that fails is left out of the table together with all behind it. */
        if (s->extra_bytes >= 1012 || pos >= 1012 - s->extra_bytes) {
            break;
        }
        /* Opus has no stream type of its own here: it is announced as private PES data, type 6,
           and recognised by the descriptors below. */
        p[pos] = s->stream_type == MPEGMUX_STREAM_OPUS ? 6 : s->stream_type;
        put16(p + pos + 1, 0xE000 | s->pid);
        size_t info = pos + 5;
        size_t info_end = info;
        if (s->stream_type == MPEGMUX_STREAM_OPUS && PSI_ROOM - 8 - info > 10) {
            /* registration descriptor "Opus", then the DVB extension descriptor
             * with the channel configuration */
            static const uint8_t reg[] = {0x05, 0x04, 'O', 'p', 'u', 's', 0x7F, 0x02, 0x80};
            memcpy(p + info, reg, sizeof(reg));
            /* Byte 9 of an Opus identification header is the channel count; stereo is assumed when
               the extra data is too short to hold it. */
            p[info + sizeof(reg)] = s->extra_bytes > 9 ? s->extra[9] : 2;
            info_end = info + sizeof(reg) + 1;
        }
        put16(p + pos + 3, 0xF000 | (unsigned)(info_end - info));
        pos = info_end;
    }
    /* Only known now that all streams are in. One stream without descriptors ends at 17, so the
       length is 17 + 4 - 3 = 18, the 3 being the bytes up to and including this field. */
    put16(p + 1, 0xB000 | (unsigned)(pos + 4 - 3));
    put_crc(p, pos);
    return write_psi(mux, program->pmt_pid, &program->cc, pos + 4);
}

static int64_t clock_of(int64_t pts, int64_t dts)
{
    /* The decoding time is preferred because it rises steadily where presentation times jump about
       with reordered frames. The result is MPEGMUX_NOPTS when neither is given. */
    return dts != MPEGMUX_NOPTS ? dts : pts;
}

/* True when b is at least interval ticks after a, without overflowing. */
static int elapsed(int64_t a, int64_t b, int64_t interval)
{
    return b >= a && (uint64_t)b - (uint64_t)a >= (uint64_t)interval;
}

static int write_pes(tsmux_t *mux, struct tsmux_stream *s, const uint8_t *data, size_t bytes)
{
    struct tsmux_program *program = mux->program;
    uint8_t head[MPEGMUX_PES_HEADER_MAX + MPEGMUX_AUD_MAX];
    size_t head_len = mpegmux_pes_header(head, MPEGMUX_PES_HEADER_MAX, s->stream_id, s->key, s->pts, s->dts);
    if (!mux->no_aud) {
        head_len += mpegmux_aud(head + head_len, s->stream_type, AUD_H264_PIC);
    }
    /* The PES length leaves out its own first 6 bytes: a 14-byte head and 1000 bytes of data give
       1008. A value past 16 bits is written as 0, meaning no length stated. */
    size_t after_length = head_len - 6 + bytes;
    put16(head + 4, after_length <= 0xFFFF ? (unsigned)after_length : 0);

    int64_t clock = clock_of(s->pts, s->dts);
    size_t left = bytes;
    int first = 1;
    /* Runs at least once, so a frame without data still goes out as a packet with its header. */
    do {
        uint8_t *pkt = mux->handler.alloc(mux->param, TSMUX_PACKET_SIZE);
        if (!pkt) {
            return -ENOMEM;
        }
        int has_af = 0;
        uint8_t af_flags = 0;
        size_t af_len = 0; /* adaptation_field_length: bytes after the length byte */
        int pcr = 0;
        if (first) {
            /* The PCR rides only in the first packet of a frame, and only with a timestamp to take
               it from. It takes 6 bytes beside the flags byte, hence the 7 below. */
            if (program->pcr_pid == s->pid && clock != MPEGMUX_NOPTS) {
                af_flags |= 0x10;
                pcr = 1;
            }
            if (s->key && s->pts != MPEGMUX_NOPTS) {
                af_flags |= 0x40; /* random access indicator */
            }
            if (af_flags) {
                has_af = 1;
                af_len = pcr ? 7 : 1;
            }
        }
        size_t payload = (first ? head_len : 0) + left;
        size_t room = TSMUX_PACKET_SIZE - 4 - (has_af ? 1 + af_len : 0);
        size_t af_content = af_len; /* flags and PCR bytes, before any stuffing */
        /* The last packet must still be full, so the adaptation field is stretched over the gap.
           With 100 bytes left and 184 of room, the gap is 84: one length byte, one flags byte and
           82 bytes of 0xFF. */
        if (payload < room) {
            size_t gap = room - payload;
            if (has_af) {
                af_len += gap;
            } else {
                has_af = 1;
                af_len = gap - 1;
                /* A gap of one byte is filled by the length byte alone, with value 0; there is
                   then no room for flags. */
                af_content = gap > 1 ? 1 : 0; /* flags byte 0, then stuffing */
            }
        }

        pkt[0] = 0x47;
        pkt[1] = (uint8_t)((first ? 0x40 : 0) | ((s->pid >> 8) & 0x1F));
        pkt[2] = (uint8_t)s->pid;
        pkt[3] = (uint8_t)((has_af ? 0x30 : 0x10) | s->cc);
        s->cc = (s->cc + 1) & 0x0F;
        size_t pos = 4;
        if (has_af) {
            pkt[4] = (uint8_t)af_len;
            if (af_content) {
                pkt[5] = af_flags;
            }
            if (pcr) {
                /* base(33) | reserved 111111 | extension(9), extension 0 */
                uint64_t base = (uint64_t)clock & 0x1FFFFFFFFULL;
                pkt[6] = (uint8_t)(base >> 25);
                pkt[7] = (uint8_t)(base >> 17);
                pkt[8] = (uint8_t)(base >> 9);
                pkt[9] = (uint8_t)(base >> 1);
                /* The lowest bit of the base goes on top, then six reserved ones, then the
                   extension's high bit, 0: a base of 1 gives 0xFE. */
                pkt[10] = (uint8_t)(((base & 1) << 7) | 0x7E);
                pkt[11] = 0;
            }
            memset(pkt + 5 + af_content, 0xFF, af_len - af_content);
            pos = 5 + af_len;
        }
        if (first) {
            /* The head is copied whole and never carried into a second packet, so it must fit
               beside the largest adaptation field, in 176 of 188 bytes. */
            memcpy(pkt + pos, head, head_len);
            pos += head_len;
        }
        /* The stuffing above has already taken up any surplus, so this never exceeds what is left
           of the data. */
        size_t take = TSMUX_PACKET_SIZE - pos;
        if (take) {
            memcpy(pkt + pos, data + (bytes - left), take);
            left -= take;
        }
        first = 0;
        int r = mux->handler.write(mux->param, pkt, TSMUX_PACKET_SIZE);
        mux->handler.free(mux->param, pkt);
        /* The rest of the frame is dropped, while the continuity counter keeps the step it has
           made. */
        if (r) {
            return r;
        }
    } while (left);
    return 0;
}

int tsmux_input(tsmux_t *mux, int pid, int flags, int64_t pts, int64_t dts, const void *data, size_t bytes)
{
    if (!mux || (!data && bytes)) {
        return -EINVAL;
    }
    struct tsmux_program *program = mux->program;
    struct tsmux_stream *s = find_stream(program, pid);
    if (!s) {
        return -ENOENT;
    }
    s->key = flags & MPEGMUX_FLAG_KEY;
    s->pts = pts;
    s->dts = dts;
    mux->no_aud = (flags & MPEGMUX_FLAG_HAS_AUD) != 0;

    /* No version step is needed: tables are written further down only, so no PMT has gone out
       without a clock stream. */
    if (program->pcr_pid == PID_NONE) {
        program->pcr_pid = s->pid;
        mux->tables_due = 1;
    } else if (program->pcr_pid != s->pid && (s->stream_id & 0xE0) == 0xE0) {
        /* Video carries the clock. Moving it changes the PMT, hence a new
         * version; a clock already on a video stream stays where it is. */
        struct tsmux_stream *holder = find_stream(program, program->pcr_pid);
        /* Takes the clock over from audio or private data only, so two video streams do not pass
           it back and forth. */
        if (!holder || (holder->stream_id & 0xE0) != 0xE0) {
            program->pcr_pid = s->pid;
            program->version = (program->version + 1) & 0x1F;
            mux->tables_due = 1;
        }
    }

    /* A clock running backwards (32-bit wrap after ~13 h, a device reset)
     * must not stop the tables: a late joiner needs them to start. */
    int64_t clock = clock_of(pts, dts);
    if (clock != MPEGMUX_NOPTS) {
        if (s->last_clock != MPEGMUX_NOPTS && clock < s->last_clock) {
            mux->tables_due = 1;
        }
        if (mux->last_table_clock == MPEGMUX_NOPTS || elapsed(mux->last_table_clock, clock, TABLE_INTERVAL)) {
            mux->tables_due = 1;
        }
        s->last_clock = clock;
    }
    /* A reader that starts at a key frame (a client joining a live stream)
     * finds the tables right before it, not up to an interval later. */
    if (s->key && mpegmux_is_video_type(s->stream_type)) {
        mux->tables_due = 1;
    }
    if (mux->tables_due) {
        /* Cleared before writing and set again on failure, so the next input retries both tables.
           The frame itself is not written then. */
        mux->tables_due = 0;
        /* Restarts the interval even if the clock went backwards. Without a timestamp this becomes
           MPEGMUX_NOPTS, and the next input that has one sends the tables again. */
        mux->last_table_clock = clock;
        int r = write_pat(mux);
        if (!r) {
            r = write_pmt(mux);
        }
        if (r) {
            mux->tables_due = 1;
            return r;
        }
    }
    return write_pes(mux, s, data, bytes);
}
