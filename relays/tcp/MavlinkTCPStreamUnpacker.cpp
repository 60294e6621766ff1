#include "MavlinkTCPStreamUnpacker.h"

MavlinkTCPStreamUnpacker::MavlinkTCPStreamUnpacker(QObject *parent) : DataStreamInterceptor(parent)
{
    qRegisterMetaType<mavlink_message_t>("mavlink_message_t");
}

bool MavlinkTCPStreamUnpacker::intercept(std::shared_ptr<DataStreamInterceptionMethod> method)
{
    if (!method->hasFlags(DataStreamInterceptionMethod::Read)) {
        method->next();
        return true;
    }
    const QVariant message = method->message();
    if (!message.canConvert<QByteArray>()) {
        method->next();
        return false;
    }
    const QByteArray bytes = message.toByteArray();
    m_rereadBudget =
        int(qMin<qint64>(RereadBudgetMax, m_rereadBudget + qint64(RereadPerByte) * bytes.size()));
    m_pending.append(bytes);
    parse(method);
    return true;
}

void MavlinkTCPStreamUnpacker::parse(const std::shared_ptr<DataStreamInterceptionMethod> &method)
{
    mavlink_message_t complete;
    for (;;) {
        Scan result;
        if (m_replayIndex < m_replay.size()) {
            // A shared copy: a false start inside it replaces m_replay.
            const QByteArray replay = m_replay;
            result = scan(reinterpret_cast<const uint8_t *>(replay.constData()), replay.size(), m_replayIndex,
                          complete);
        } else if (!m_pending.isEmpty()) {
            // A shared copy: passing a message on may run code that feeds this
            // unpacker again, so the state is read from the members after each one.
            const QByteArray chunk = m_pending.first();
            result = scan(reinterpret_cast<const uint8_t *>(chunk.constData()), chunk.size(), m_readIndex,
                          complete);
            if (result == Scan::NeedMore && !m_pending.isEmpty()) {
                m_pending.removeFirst();
                m_readIndex = 0;
            }
        } else {
            return;
        }
        if (result == Scan::FalseStart) {
            resumeAfterFalseStart();
        } else if (result == Scan::Message) {
            method->setMessage(QVariant::fromValue(complete));
            method->next();
        }
    }
}

MavlinkTCPStreamUnpacker::Scan MavlinkTCPStreamUnpacker::scan(const uint8_t *bytes, int size, int &index,
                                                              mavlink_message_t &complete)
{
    while (index < size) {
        const uint8_t c = bytes[index++];
        const uint8_t before = m_status.parse_state;
        const mavlink_framing_t framing = mavlink_frame_char(&m_receive, &m_status, c, &complete);
        // A frame ends at the latest with its signature, MAVLINK_MAX_PACKET_LEN
        // bytes after its start.
        if ((before != MAVLINK_PARSE_STATE_IDLE || m_status.parse_state != MAVLINK_PARSE_STATE_IDLE) &&
            m_frameSize < int(sizeof m_frame)) {
            m_frame[m_frameSize++] = c;
        }
        switch (framing) {
        case MAVLINK_FRAMING_OK:
            m_frameSize = 0;
            m_probing = false;
            return Scan::Message;
        case MAVLINK_FRAMING_BAD_CRC:
        case MAVLINK_FRAMING_BAD_HEADER:
            return Scan::FalseStart;
        case MAVLINK_FRAMING_INCOMPLETE:
            break;
        }
        if (m_probing) {
            if (probe(c)) {
                return Scan::FalseStart;
            }
        } else if (before != MAVLINK_PARSE_STATE_GOT_MSGID3 &&
                   (m_status.parse_state == MAVLINK_PARSE_STATE_GOT_MSGID3 ||
                    m_status.parse_state == MAVLINK_PARSE_STATE_GOT_PAYLOAD) &&
                   !mavlink_get_msg_entry(m_receive.msgid)) {
            // The header is whole; its id is unknown, so any length may be
            // true: look for a frame inside instead.
            m_probing = true;
            m_probeStatus = mavlink_status_t{};
            for (int i = 1; i < m_frameSize; ++i) {
                if (probe(m_frame[i])) {
                    return Scan::FalseStart;
                }
            }
        }
    }
    return Scan::NeedMore;
}

bool MavlinkTCPStreamUnpacker::probe(uint8_t c)
{
    mavlink_message_t inner;
    return mavlink_frame_char(&m_probeReceive, &m_probeStatus, c, &inner) == MAVLINK_FRAMING_OK &&
           mavlink_get_msg_entry(inner.msgid);
}

void MavlinkTCPStreamUnpacker::resumeAfterFalseStart()
{
    // The byte after the false start byte is read next, then whatever was to
    // be read after the failing byte. Each false start gives back less than
    // a frame, so the replay stays shorter than one. A station that sends
    // little but false starts has spent its budget: its reading goes on at
    // the failing byte, as a reader without this second look would.
    const int from = m_frameSize - 1 <= m_rereadBudget ? 1 : m_frameSize - 1;
    m_rereadBudget = qMax(0, m_rereadBudget - (m_frameSize - from));
    QByteArray replay(reinterpret_cast<const char *>(m_frame) + from, m_frameSize - from);
    replay.append(m_replay.constData() + m_replayIndex, m_replay.size() - m_replayIndex);
    m_replay = replay;
    m_replayIndex = 0;
    m_frameSize = 0;
    m_probing = false;
    m_status.parse_state = MAVLINK_PARSE_STATE_IDLE;
}

QByteArray MavlinkTCPStreamUnpacker::pack(const mavlink_message_t &message)
{
    QByteArray bytes(MAVLINK_MAX_PACKET_LEN, Qt::Uninitialized);
    bytes.resize(mavlink_msg_to_send_buffer(reinterpret_cast<uint8_t *>(bytes.data()), &message));
    return bytes;
}
