#pragma once

#include "DataStreamInterceptor.h"

#include <mavlink.h>

#include <QByteArray>
#include <QList>
#include <QMetaType>

Q_DECLARE_METATYPE(mavlink_message_t)

// Cuts the byte stream read from one MAVLink TCP client into MAVLink 1 and 2
// messages. Each chunk read (a Read method with a QByteArray) is parsed at
// once; every complete message with a good checksum is passed on through the
// same method as a mavlink_message_t, in stream order. A frame may span any
// number of chunks; bytes outside frames and frames with a bad checksum are
// skipped. Writes to the client pass unchanged. Lives in the connection's
// thread, as the connection's child.
class MavlinkTCPStreamUnpacker : public DataStreamInterceptor
{
    Q_OBJECT
public:
    explicit MavlinkTCPStreamUnpacker(QObject *parent = nullptr);

    bool intercept(std::shared_ptr<DataStreamInterceptionMethod> method) override;

    // The frame of a message that passed the permission check: exactly the
    // bytes received when the message is unchanged, else the changed message
    // with its checksum computed anew (see mavlink_msg_to_send_buffer).
    static QByteArray pack(const mavlink_message_t &message);

private:
    void parse(const std::shared_ptr<DataStreamInterceptionMethod> &method);

    int m_readIndex = 0;           // next unread byte of the first pending chunk
    QList<QByteArray> m_pending;   // received, not yet parsed
    mavlink_message_t m_receive{}; // the frame being assembled
    mavlink_status_t m_status{};   // parse state; zeroed is idle
};
