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
// number of chunks. Bytes outside frames are skipped. A start byte whose
// frame turns out false costs only itself: reading resumes at the byte after
// it, so a stray 0xFE or 0xFD in front of a frame does not swallow that
// frame or the ones behind it. A frame is false when its checksum fails, its
// header is one no frame has, or, for a message id the table lacks (whose
// length shows nothing), when a whole frame of a known message stands
// complete inside it before its own end.
// Writes to the client pass unchanged. Lives in the connection's thread, as
// the connection's child.
class MavlinkTCPStreamUnpacker : public DataStreamInterceptor
{
    Q_OBJECT
public:
    // Bytes read a second time after false starts are paid from a budget
    // that each byte received adds to, up to a maximum (which it starts at):
    // a stray byte now and then costs nothing, while a stream made of false
    // starts cannot make the connection's thread read every byte hundreds
    // of times over.
    static constexpr int RereadPerByte = 16;
    static constexpr int RereadBudgetMax = 64 * 1024;

    explicit MavlinkTCPStreamUnpacker(QObject *parent = nullptr);

    bool intercept(std::shared_ptr<DataStreamInterceptionMethod> method) override;

    // The frame of a message that passed the permission check: exactly the
    // bytes received when the message is unchanged, else the changed message
    // with its checksum computed anew (see mavlink_msg_to_send_buffer).
    static QByteArray pack(const mavlink_message_t &message);

private:
    enum class Scan
    {
        NeedMore,   // every byte given was read
        Message,    // a message is complete; the bytes after it are still to read
        FalseStart, // the frame begun was none; its bytes after the start are to read again
    };

    void parse(const std::shared_ptr<DataStreamInterceptionMethod> &method);
    Scan scan(const uint8_t *bytes, int size, int &index, mavlink_message_t &complete);
    // Whether the byte, read inside the frame being assembled, completes a
    // frame of a known message that began after that frame's start byte.
    bool probe(uint8_t c);
    void resumeAfterFalseStart();

    int m_readIndex = 0;           // next unread byte of the first pending chunk
    QList<QByteArray> m_pending;   // received, not yet parsed
    mavlink_message_t m_receive{}; // the frame being assembled
    mavlink_status_t m_status{};   // parse state; zeroed is idle
    // The bytes of the frame being assembled, from its start byte on.
    uint8_t m_frame[MAVLINK_MAX_PACKET_LEN]{};
    int m_frameSize = 0;
    // A second reader over the frame being assembled, from the byte after its
    // start, while that frame's message id is not in the table.
    bool m_probing = false;
    mavlink_message_t m_probeReceive{};
    mavlink_status_t m_probeStatus{};
    // Bytes to read before the pending chunks: those of a false start after
    // its start byte (fewer than MAVLINK_MAX_PACKET_LEN).
    QByteArray m_replay;
    int m_replayIndex = 0;
    int m_rereadBudget = RereadBudgetMax;
};
