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
    m_pending.append(message.toByteArray());
    parse(method);
    return true;
}

void MavlinkTCPStreamUnpacker::parse(const std::shared_ptr<DataStreamInterceptionMethod> &method)
{
    mavlink_message_t complete;
    while (!m_pending.isEmpty()) {
        // A shared copy: passing a message on may run code that feeds this
        // unpacker again, so the state is read from the members after each one.
        const QByteArray chunk = m_pending.first();
        const auto *bytes = reinterpret_cast<const uint8_t *>(chunk.constData());
        const int size = chunk.size();
        bool passed = false;
        while (m_readIndex < size) {
            const uint8_t c = bytes[m_readIndex++];
            if (mavlink_parse_char(&m_receive, &m_status, c, &complete) == MAVLINK_FRAMING_OK) {
                method->setMessage(QVariant::fromValue(complete));
                method->next();
                passed = true;
                break;
            }
        }
        if (!passed) {
            m_pending.removeFirst();
            m_readIndex = 0;
        }
    }
}

QByteArray MavlinkTCPStreamUnpacker::pack(const mavlink_message_t &message)
{
    QByteArray bytes(MAVLINK_MAX_PACKET_LEN, Qt::Uninitialized);
    bytes.resize(mavlink_msg_to_send_buffer(reinterpret_cast<uint8_t *>(bytes.data()), &message));
    return bytes;
}
