/* MAVLink core: frames of protocol versions 1 and 2, their checksum, the
 * message record and the message table of the ardupilotmega dialect.
 * Plain C, no allocation, no I/O; one parse state per byte stream.
 *
 * MAVLink 1 frame (8 bytes + payload):
 *
 *   0      1    2    3      4       5      6 .. 6+len-1   6+len  7+len
 *   +------+----+----+------+-------+------+--------------+------+------+
 *   | 0xFE |len |seq |sysid |compid |msgid |   payload    | ck_a | ck_b |
 *   +------+----+----+------+-------+------+--------------+------+------+
 *
 * MAVLink 2 frame (12 bytes + payload, + 13 when signed):
 *
 *   0      1    2       3       4    5      6       7 .. 9         10 .. 10+len-1
 *   +------+----+-------+-------+----+------+-------+--------------+--------------+
 *   | 0xFD |len |incompat|compat|seq |sysid |compid |msgid (LE 24) |   payload    |
 *   +------+----+-------+-------+----+------+-------+--------------+--------------+
 *   | ck_a | ck_b | signature (13 bytes, only when incompat bit 0 is set)          |
 *   +------+------+----------------------------------------------------------------+
 *
 * The checksum is CRC-16/MCRF4XX (X.25 polynomial reflected, initial value
 * 0xFFFF, no final xor) over every byte after the start byte up to the end of
 * the payload, followed by the message's CRC_EXTRA byte from the table.
 * A MAVLink 2 sender drops trailing zero bytes of the payload; the receiver
 * fills them in again up to the message's length. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mavlink_msg_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

enum
{
    MAVLINK_STX_V1 = 0xFE,
    MAVLINK_STX_V2 = 0xFD,
    MAVLINK_MAX_PAYLOAD_LEN = 255,
    MAVLINK_SIGNATURE_LEN = 13,
    MAVLINK_V1_OVERHEAD = 8,  /* start, 5 header bytes, 2 checksum bytes */
    MAVLINK_V2_OVERHEAD = 12, /* start, 9 header bytes, 2 checksum bytes */
    /* Largest frame: a signed MAVLink 2 frame with a full payload. */
    MAVLINK_MAX_PACKET_LEN = MAVLINK_V2_OVERHEAD + MAVLINK_MAX_PAYLOAD_LEN + MAVLINK_SIGNATURE_LEN,
    MAVLINK_IFLAG_SIGNED = 0x01,
    MAVLINK_CRC_INIT = 0xFFFF,
};

/* One message, as received or to be sent. */
typedef struct mavlink_message
{
    uint16_t checksum;      /* the frame's checksum (ck_a | ck_b << 8) */
    uint8_t magic;          /* MAVLINK_STX_V1 or MAVLINK_STX_V2 */
    uint8_t len;            /* payload length as on the wire */
    uint8_t incompat_flags; /* MAVLink 2 only */
    uint8_t compat_flags;   /* MAVLink 2 only */
    uint8_t seq;
    uint8_t sysid;
    uint8_t compid;
    uint32_t msgid; /* 24 bits */
    /* Bytes from len on are zero in a parsed message, so that a short
     * MAVLink 2 payload reads as the full message. */
    uint8_t payload[MAVLINK_MAX_PAYLOAD_LEN];
    uint8_t ck[2];                            /* checksum bytes as received */
    uint8_t signature[MAVLINK_SIGNATURE_LEN]; /* link id, 48-bit time stamp, 48-bit signature */
} mavlink_message_t;

/* One row of the message table. */
typedef struct mavlink_msg_entry
{
    uint32_t msgid;
    uint8_t crc_extra;
    uint8_t min_len; /* payload length without extension fields */
    uint8_t max_len; /* payload length with extension fields */
    uint8_t flags;   /* MAVLINK_MSG_ENTRY_FLAG_* */
    uint8_t target_system_ofs;
    uint8_t target_component_ofs;
    const char *name;
} mavlink_msg_entry_t;

enum
{
    MAVLINK_MSG_ENTRY_FLAG_HAVE_TARGET_SYSTEM = 1,
    MAVLINK_MSG_ENTRY_FLAG_HAVE_TARGET_COMPONENT = 2,
};

/* The dialect's table, sorted by message id (generated: mavlink_msg_table.c). */
extern const mavlink_msg_entry_t mavlink_msg_table[MAVLINK_MSG_TABLE_SIZE];

/* The table row of a message id, or NULL for an id the dialect lacks. */
const mavlink_msg_entry_t *mavlink_get_msg_entry(uint32_t msgid);

typedef enum mavlink_parse_state
{
    MAVLINK_PARSE_STATE_IDLE = 0, /* also the state of a zeroed status */
    MAVLINK_PARSE_STATE_GOT_STX,
    MAVLINK_PARSE_STATE_GOT_LENGTH,
    MAVLINK_PARSE_STATE_GOT_INCOMPAT_FLAGS,
    MAVLINK_PARSE_STATE_GOT_COMPAT_FLAGS,
    MAVLINK_PARSE_STATE_GOT_SEQ,
    MAVLINK_PARSE_STATE_GOT_SYSID,
    MAVLINK_PARSE_STATE_GOT_COMPID,
    MAVLINK_PARSE_STATE_GOT_MSGID1,
    MAVLINK_PARSE_STATE_GOT_MSGID2,
    MAVLINK_PARSE_STATE_GOT_MSGID3, /* reading the payload */
    MAVLINK_PARSE_STATE_GOT_PAYLOAD,
    MAVLINK_PARSE_STATE_GOT_CRC1,
    MAVLINK_PARSE_STATE_GOT_BAD_CRC1,
    MAVLINK_PARSE_STATE_SIGNATURE_WAIT,
} mavlink_parse_state_t;

typedef enum mavlink_framing
{
    MAVLINK_FRAMING_INCOMPLETE = 0,
    MAVLINK_FRAMING_OK = 1,
    MAVLINK_FRAMING_BAD_CRC = 2,
    /* The header read so far cannot be a frame's: an incompatibility flag
     * this reader does not know, or a MAVLink 1 payload length that no
     * message of its id has. */
    MAVLINK_FRAMING_BAD_HEADER = 3,
} mavlink_framing_t;

enum
{
    MAVLINK_STATUS_FLAG_IN_MAVLINK1 = 0x01, /* the frame being read is MAVLink 1 */
};

/* Parse state of one byte stream; a zeroed status is idle. */
typedef struct mavlink_status
{
    uint8_t msg_received;   /* mavlink_framing_t of the last byte */
    uint8_t parse_state;    /* mavlink_parse_state_t */
    uint8_t packet_idx;     /* payload bytes read so far */
    uint8_t flags;          /* MAVLINK_STATUS_FLAG_* */
    uint8_t signature_wait; /* signature bytes still to come */
    uint32_t packet_rx_success_count;
    uint32_t packet_rx_drop_count; /* frames with a bad checksum */
} mavlink_status_t;

/* CRC-16/MCRF4XX. */
void mavlink_crc_accumulate(uint8_t byte, uint16_t *crc);
uint16_t mavlink_crc_calculate(const uint8_t *data, size_t size);

/* Feeds one byte to the frame reader, which assembles the frame in rxmsg.
 * Returns MAVLINK_FRAMING_OK when the byte completed a frame with a good
 * checksum (and, when signed, its signature; signatures are not verified);
 * the message is then copied to r_message. MAVLINK_FRAMING_BAD_CRC when the
 * byte was the second checksum byte of a frame with a wrong checksum; the
 * state is then left as the frame reader has it (see mavlink_parse_char).
 * MAVLINK_FRAMING_BAD_HEADER, with the state back to idle, when the byte
 * showed that the frame begun cannot be one: a MAVLink 2 incompatibility
 * flag other than "signed" (at that byte), or, at its last header byte, a
 * MAVLink 1 frame whose length lies outside the table's shortest and
 * longest payload for its id (ids the table lacks may have any length).
 * MAVLINK_FRAMING_INCOMPLETE otherwise. Garbage outside frames is skipped. */
mavlink_framing_t mavlink_frame_char(mavlink_message_t *rxmsg, mavlink_status_t *status, uint8_t c,
                                     mavlink_message_t *r_message);

/* mavlink_frame_char, and after a bad checksum back to idle, where a failing
 * byte of 0xFD starts the next MAVLink 2 frame at once. */
mavlink_framing_t mavlink_parse_char(mavlink_message_t *rxmsg, mavlink_status_t *status, uint8_t c,
                                     mavlink_message_t *r_message);

/* The checksum of a message as its fields stand (header, payload[0..len),
 * CRC_EXTRA of the table, or 0 for an id the table lacks). */
uint16_t mavlink_msg_compute_checksum(const mavlink_message_t *msg);

/* Writes the frame of a message into buf (MAVLINK_MAX_PACKET_LEN bytes) and
 * returns its length. A message whose stored checksum still matches its
 * fields is written exactly as it was received: same payload length, same
 * checksum, same signature. A message changed since (its checksum no longer
 * matches) is written with the checksum computed for what is written; it
 * loses its signature, which could only be forged, so the signed flag is
 * cleared. Magic MAVLINK_STX_V1 gives a MAVLink 1 frame (low byte of the id),
 * anything else a MAVLink 2 frame. */
uint16_t mavlink_msg_to_send_buffer(uint8_t *buf, const mavlink_message_t *msg);

/* For a message built or changed in place: drops the trailing zero bytes of
 * a MAVLink 2 payload (keeping at least one byte), clears the signed flag
 * and stores the checksum for the fields as they now stand. */
void mavlink_msg_finalize(mavlink_message_t *msg);

/* The MAV_CMD value of a COMMAND_INT or COMMAND_LONG message, read from the
 * payload with bytes past len counting as zero. Returns 0 and leaves
 * *command alone for any other message. */
int mavlink_msg_get_command(const mavlink_message_t *msg, uint16_t *command);

#ifdef __cplusplus
}
#endif
