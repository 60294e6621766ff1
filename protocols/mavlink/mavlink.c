/*
 * Parses, checks and serialises MAVLink 1 and 2 frames. On the way in, each byte goes through
 * mavlink_parse_char() to the state machine in mavlink_frame_char(), which builds the message in
 * rxmsg and keeps its position in status, so each byte stream needs its own pair, kept between
 * calls. On the way out, mavlink_msg_finalize() settles length and checksum, and
 * mavlink_msg_to_send_buffer() writes the bytes. Both directions share the running CRC and the
 * per-message seed found in mavlink_msg_table.
 */
#include "mavlink.h"

#include <string.h>

/* One byte's step of the CRC-16 MAVLink uses, done with shifts in place of a table. From 0xFFFF,
   byte 0x00 gives t = 0xFF, then 0x0F after the fold, and a new value of 0x00FF ^ 0x0F00 ^ 0x0078
   ^ 0 = 0x0F87. */
void mavlink_crc_accumulate(uint8_t byte, uint16_t *crc)
{
    uint8_t t = (uint8_t)(byte ^ (uint8_t)(*crc & 0xFF));
    t ^= (uint8_t)(t << 4);
    *crc = (uint16_t)((*crc >> 8) ^ ((uint16_t)t << 8) ^ ((uint16_t)t << 3) ^ (t >> 4));
}

uint16_t mavlink_crc_calculate(const uint8_t *data, size_t size)
{
    uint16_t crc = MAVLINK_CRC_INIT;
    for (size_t i = 0; i < size; ++i) {
        mavlink_crc_accumulate(data[i], &crc);
    }
    return crc;
}

const mavlink_msg_entry_t *mavlink_get_msg_entry(uint32_t msgid)
{
    /* Binary search over the half-open range from low up to high, so mavlink_msg_table must stay
       sorted by ascending msgid; an entry out of order could be missed. */
    size_t low = 0;
    size_t high = MAVLINK_MSG_TABLE_SIZE;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        const uint32_t id = mavlink_msg_table[mid].msgid;
        if (id == msgid) {
            return &mavlink_msg_table[mid];
        }
        if (id < msgid) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return NULL;
}

static uint8_t crc_extra_of(uint32_t msgid)
{
    /* An id missing from the table gets seed 0, so its frames pass the checksum only if the
       sender's seed was 0 too. */
    const mavlink_msg_entry_t *e = mavlink_get_msg_entry(msgid);
    return e ? e->crc_extra : 0;
}

static int is_v1(const mavlink_message_t *msg)
{
    return msg->magic == MAVLINK_STX_V1;
}

static void start_frame(mavlink_message_t *rxmsg, mavlink_status_t *status, uint8_t stx)
{
    rxmsg->magic = stx;
    rxmsg->len = 0;
    rxmsg->checksum = MAVLINK_CRC_INIT;
    if (stx == MAVLINK_STX_V1) {
        status->flags |= MAVLINK_STATUS_FLAG_IN_MAVLINK1;
    } else {
        status->flags &= (uint8_t)~MAVLINK_STATUS_FLAG_IN_MAVLINK1;
    }
    status->parse_state = MAVLINK_PARSE_STATE_GOT_STX;
}

/* After the header: read the payload, or go straight to the checksum. */
static void header_done(mavlink_message_t *rxmsg, mavlink_status_t *status)
{
    /* An empty payload has to skip the payload state, which stores a byte before it compares the
       index with the length and would take the first checksum byte as payload. */
    status->packet_idx = 0;
    status->parse_state = rxmsg->len > 0 ? MAVLINK_PARSE_STATE_GOT_MSGID3 : MAVLINK_PARSE_STATE_GOT_PAYLOAD;
}

/* A MAVLink 1 frame carries exactly the fields a message had before
 * extension fields existed, whatever generation of the dialect sent it, so
 * its length lies between the table's shortest and longest payload for its
 * id (ids the table lacks may have any length). A stray 0xFE is mostly found
 * out here, before it has swallowed up to 263 bytes of the frames behind it.
 * A MAVLink 2 frame may be longer: a newer generation may have added
 * extension fields, which leave the checksum as it was; and shorter, as its
 * sender drops trailing zeros. */
static int v1_length_possible(const mavlink_message_t *rxmsg)
{
    const mavlink_msg_entry_t *e = mavlink_get_msg_entry(rxmsg->msgid);
    return e == NULL || (rxmsg->len >= e->min_len && rxmsg->len <= e->max_len);
}

mavlink_framing_t mavlink_frame_char(mavlink_message_t *rxmsg, mavlink_status_t *status, uint8_t c,
                                     mavlink_message_t *r_message)
{
    /* Cleared for each byte, so the result speaks only of the byte just given. */
    status->msg_received = MAVLINK_FRAMING_INCOMPLETE;
    const int v1 = (status->flags & MAVLINK_STATUS_FLAG_IN_MAVLINK1) != 0;

    switch ((mavlink_parse_state_t)status->parse_state) {
    case MAVLINK_PARSE_STATE_IDLE:
        if (c == MAVLINK_STX_V2 || c == MAVLINK_STX_V1) {
            start_frame(rxmsg, status, c);
        }
        break;

    case MAVLINK_PARSE_STATE_GOT_STX:
        rxmsg->len = c;
        mavlink_crc_accumulate(c, &rxmsg->checksum);
        if (v1) {
            /* MAVLink 1 has neither flag byte. Zeroing them keeps the flags of an earlier frame
               from making the checksum state wait for a signature, and the jump leads to the state
               that expects seq. */
            rxmsg->incompat_flags = 0;
            rxmsg->compat_flags = 0;
            status->parse_state = MAVLINK_PARSE_STATE_GOT_COMPAT_FLAGS;
        } else {
            status->parse_state = MAVLINK_PARSE_STATE_GOT_LENGTH;
        }
        break;

    case MAVLINK_PARSE_STATE_GOT_LENGTH:
        rxmsg->incompat_flags = c;
        if ((c & (uint8_t)~MAVLINK_IFLAG_SIGNED) != 0) {
            /* A feature this reader does not know changes the frame layout. */
            status->msg_received = MAVLINK_FRAMING_BAD_HEADER;
            status->parse_state = MAVLINK_PARSE_STATE_IDLE;
            break;
        }
        mavlink_crc_accumulate(c, &rxmsg->checksum);
        status->parse_state = MAVLINK_PARSE_STATE_GOT_INCOMPAT_FLAGS;
        break;

    case MAVLINK_PARSE_STATE_GOT_INCOMPAT_FLAGS:
        rxmsg->compat_flags = c;
        mavlink_crc_accumulate(c, &rxmsg->checksum);
        status->parse_state = MAVLINK_PARSE_STATE_GOT_COMPAT_FLAGS;
        break;

    case MAVLINK_PARSE_STATE_GOT_COMPAT_FLAGS:
        rxmsg->seq = c;
        mavlink_crc_accumulate(c, &rxmsg->checksum);
        status->parse_state = MAVLINK_PARSE_STATE_GOT_SEQ;
        break;

    case MAVLINK_PARSE_STATE_GOT_SEQ:
        rxmsg->sysid = c;
        mavlink_crc_accumulate(c, &rxmsg->checksum);
        status->parse_state = MAVLINK_PARSE_STATE_GOT_SYSID;
        break;

    case MAVLINK_PARSE_STATE_GOT_SYSID:
        rxmsg->compid = c;
        mavlink_crc_accumulate(c, &rxmsg->checksum);
        status->parse_state = MAVLINK_PARSE_STATE_GOT_COMPID;
        break;

    case MAVLINK_PARSE_STATE_GOT_COMPID:
        rxmsg->msgid = c;
        mavlink_crc_accumulate(c, &rxmsg->checksum);
        if (!v1) {
            status->parse_state = MAVLINK_PARSE_STATE_GOT_MSGID1;
        } else if (v1_length_possible(rxmsg)) {
            header_done(rxmsg, status);
        } else {
            status->msg_received = MAVLINK_FRAMING_BAD_HEADER;
            status->parse_state = MAVLINK_PARSE_STATE_IDLE;
        }
        break;

    case MAVLINK_PARSE_STATE_GOT_MSGID1:
        /* The id arrives low byte first: 0x10, 0x27, 0x00 make 0x2710, or 10000. */
        rxmsg->msgid |= (uint32_t)c << 8;
        mavlink_crc_accumulate(c, &rxmsg->checksum);
        status->parse_state = MAVLINK_PARSE_STATE_GOT_MSGID2;
        break;

    case MAVLINK_PARSE_STATE_GOT_MSGID2:
        rxmsg->msgid |= (uint32_t)c << 16;
        mavlink_crc_accumulate(c, &rxmsg->checksum);
        header_done(rxmsg, status);
        break;

    case MAVLINK_PARSE_STATE_GOT_MSGID3:
        rxmsg->payload[status->packet_idx++] = c;
        mavlink_crc_accumulate(c, &rxmsg->checksum);
        if (status->packet_idx == rxmsg->len) {
            status->parse_state = MAVLINK_PARSE_STATE_GOT_PAYLOAD;
        }
        break;

    case MAVLINK_PARSE_STATE_GOT_PAYLOAD:
        /* The seed is not sent on the wire; it stands for the message's field layout, so a sender
           with another definition fails the check. It must go in once, after the payload and
           before either checksum byte is compared. */
        mavlink_crc_accumulate(crc_extra_of(rxmsg->msgid), &rxmsg->checksum);
        status->parse_state =
            c == (rxmsg->checksum & 0xFF) ? MAVLINK_PARSE_STATE_GOT_CRC1 : MAVLINK_PARSE_STATE_GOT_BAD_CRC1;
        /* A wrong first byte is only noted in the state. The second is still read, so the failure
           is reported at the end of the checksum. */
        rxmsg->ck[0] = c;
        /* A MAVLink 2 sender drops trailing zeros: fill them in, and clear
         * whatever an earlier, longer frame left behind. */
        memset(rxmsg->payload + rxmsg->len, 0, sizeof rxmsg->payload - rxmsg->len);
        break;

    case MAVLINK_PARSE_STATE_GOT_CRC1:
    case MAVLINK_PARSE_STATE_GOT_BAD_CRC1:
        rxmsg->ck[1] = c;
        /* The low byte comes first: a checksum of 0x1234 arrives as 0x34, then 0x12. */
        if (status->parse_state == MAVLINK_PARSE_STATE_GOT_BAD_CRC1 || c != (rxmsg->checksum >> 8)) {
            status->msg_received = MAVLINK_FRAMING_BAD_CRC;
            status->parse_state = MAVLINK_PARSE_STATE_IDLE;
            ++status->packet_rx_drop_count;
        } else if (rxmsg->incompat_flags & MAVLINK_IFLAG_SIGNED) {
            status->signature_wait = MAVLINK_SIGNATURE_LEN;
            status->parse_state = MAVLINK_PARSE_STATE_SIGNATURE_WAIT;
        } else {
            status->msg_received = MAVLINK_FRAMING_OK;
            status->parse_state = MAVLINK_PARSE_STATE_IDLE;
        }
        break;

    case MAVLINK_PARSE_STATE_SIGNATURE_WAIT:
        rxmsg->signature[MAVLINK_SIGNATURE_LEN - status->signature_wait] = c;
        if (--status->signature_wait == 0) {
            /* No signing keys exist here: the signature is carried, not checked. */
            status->msg_received = MAVLINK_FRAMING_OK;
            status->parse_state = MAVLINK_PARSE_STATE_IDLE;
        }
        break;

    default:
        status->parse_state = MAVLINK_PARSE_STATE_IDLE;
        break;
    }

    if (status->msg_received == MAVLINK_FRAMING_OK) {
        ++status->packet_rx_success_count;
        /* r_message is written only for a complete frame that passed, and may be NULL; the message
           can then be read from rxmsg until the next frame overwrites it. */
        if (r_message) {
            memcpy(r_message, rxmsg, sizeof *rxmsg);
        }
    }
    return (mavlink_framing_t)status->msg_received;
}

mavlink_framing_t mavlink_parse_char(mavlink_message_t *rxmsg, mavlink_status_t *status, uint8_t c,
                                     mavlink_message_t *r_message)
{
    const mavlink_framing_t result = mavlink_frame_char(rxmsg, status, c, r_message);
    /* The failure surfaces on the second checksum byte, so if bytes were lost earlier in the
       frame, c may really be the start of the next one. */
    if (result == MAVLINK_FRAMING_BAD_CRC) {
        status->parse_state = MAVLINK_PARSE_STATE_IDLE;
        if (c == MAVLINK_STX_V2) {
            /* The byte that broke the frame may start the next one. */
            start_frame(rxmsg, status, c);
        }
    }
    return result;
}

/* Writes the header after the start byte; returns its length. */
static size_t write_header(uint8_t *out, const mavlink_message_t *msg, uint8_t len, uint8_t incompat)
{
    size_t n = 0;
    /* The header takes five bytes for MAVLink 1 and nine for MAVLink 2. MAVLink 1 has one byte for
       the id, so higher bits are cut off. */
    out[n++] = len;
    if (is_v1(msg)) {
        out[n++] = msg->seq;
        out[n++] = msg->sysid;
        out[n++] = msg->compid;
        out[n++] = (uint8_t)(msg->msgid & 0xFF);
    } else {
        out[n++] = incompat;
        out[n++] = msg->compat_flags;
        out[n++] = msg->seq;
        out[n++] = msg->sysid;
        out[n++] = msg->compid;
        out[n++] = (uint8_t)(msg->msgid & 0xFF);
        out[n++] = (uint8_t)((msg->msgid >> 8) & 0xFF);
        out[n++] = (uint8_t)((msg->msgid >> 16) & 0xFF);
    }
    return n;
}

static uint16_t checksum_of(const mavlink_message_t *msg, uint8_t len, uint8_t incompat)
{
    /* Sized for the longer, MAVLink 2 header. The incompat flags are passed apart from msg, so a
       caller can compute the checksum for other flags without changing the message. */
    uint8_t header[9];
    const size_t n = write_header(header, msg, len, incompat);
    uint16_t crc = MAVLINK_CRC_INIT;
    for (size_t i = 0; i < n; ++i) {
        mavlink_crc_accumulate(header[i], &crc);
    }
    for (size_t i = 0; i < len; ++i) {
        mavlink_crc_accumulate(msg->payload[i], &crc);
    }
    mavlink_crc_accumulate(crc_extra_of(is_v1(msg) ? (msg->msgid & 0xFF) : msg->msgid), &crc);
    return crc;
}

uint16_t mavlink_msg_compute_checksum(const mavlink_message_t *msg)
{
    return checksum_of(msg, msg->len, msg->incompat_flags);
}

uint16_t mavlink_msg_to_send_buffer(uint8_t *buf, const mavlink_message_t *msg)
{
    uint8_t incompat = is_v1(msg) ? 0 : msg->incompat_flags;
    uint16_t checksum = msg->checksum;
    /* A message unchanged since it was received or finalized still matches its checksum and goes
       out as it is, signature included. After a change the old signature no longer fits, so the
       signed flag is cleared, and the checksum is made anew because it covers that flag. */
    if (checksum_of(msg, msg->len, incompat) != checksum) {
        incompat &= (uint8_t)~MAVLINK_IFLAG_SIGNED;
        checksum = checksum_of(msg, msg->len, incompat);
    }
    size_t n = 0;
    /* buf needs room for up to 1 + 9 + 255 + 2 + MAVLINK_SIGNATURE_LEN bytes: start byte, header,
       payload, checksum and signature. */
    buf[n++] = is_v1(msg) ? MAVLINK_STX_V1 : MAVLINK_STX_V2;
    n += write_header(buf + n, msg, msg->len, incompat);
    memcpy(buf + n, msg->payload, msg->len);
    n += msg->len;
    buf[n++] = (uint8_t)(checksum & 0xFF);
    buf[n++] = (uint8_t)(checksum >> 8);
    if (incompat & MAVLINK_IFLAG_SIGNED) {
        memcpy(buf + n, msg->signature, MAVLINK_SIGNATURE_LEN);
        n += MAVLINK_SIGNATURE_LEN;
    }
    return (uint16_t)n;
}

void mavlink_msg_finalize(mavlink_message_t *msg)
{
    if (!is_v1(msg)) {
        /* The receiver fills dropped zeros in again: a payload of 05 00 07 00 00 shrinks from 5
           bytes to 3. One byte stays even if all are zero. MAVLink 1 has no such rule and keeps
           its length. */
        while (msg->len > 1 && msg->payload[msg->len - 1] == 0) {
            --msg->len;
        }
        msg->incompat_flags &= (uint8_t)~MAVLINK_IFLAG_SIGNED;
    }
    msg->checksum = mavlink_msg_compute_checksum(msg);
    msg->ck[0] = (uint8_t)(msg->checksum & 0xFF);
    msg->ck[1] = (uint8_t)(msg->checksum >> 8);
}

int mavlink_msg_get_command(const mavlink_message_t *msg, uint16_t *command)
{
    size_t offset;
    if (msg->msgid == MAVLINK_MSG_ID_COMMAND_LONG) {
        offset = MAVLINK_MSG_COMMAND_LONG_COMMAND_OFFSET;
    } else if (msg->msgid == MAVLINK_MSG_ID_COMMAND_INT) {
        offset = MAVLINK_MSG_COMMAND_INT_COMMAND_OFFSET;
    } else {
        /* Other messages carry no command here, and *command is left untouched. */
        return 0;
    }
    /* Bytes past len count as zero, because trailing zeros may have been dropped. Low byte 0x90
       and high byte 0x01 give 0x0190, or 400. */
    const uint8_t lo = offset < msg->len ? msg->payload[offset] : 0;
    const uint8_t hi = offset + 1 < msg->len ? msg->payload[offset + 1] : 0;
    *command = (uint16_t)(lo | (hi << 8));
    return 1;
}
