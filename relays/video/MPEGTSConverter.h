#pragma once
// The server-wide interceptors of an "H265-MPEG-TS" video TCP link, chained
// in this order:
//
//   broadcast bytes (15-byte header + frame)
//     -> TransmissibleFrameConverter: the bytes become a TransmissibleAVFrame
//     -> H265MPEGTSConverter: the frame is muxed into MPEG-TS; its 188-byte
//        TS packets (tables first when due) continue together as one
//        message, which the server writes to every client
//
// One message per frame rather than per TS packet: the server hands every
// message to every client, so the fan-out costs per frame, not per 188
// bytes; the clients see the same bytes, and a client that stops reading
// loses whole frames (whole TS packets) when its backlog is full.
//
// Both live in their server's thread, one message at a time.
#include "DataStreamInterceptor.h"
#include "transmissibleavframe.h"

#include <memory>

struct tsmux_t;

class TransmissibleFrameConverter : public DataStreamInterceptor
{
    Q_OBJECT
public:
    using DataStreamInterceptor::DataStreamInterceptor;

    // Writes only: bytes that parse as a frame continue as the frame; bytes
    // that do not are dropped without a word. A message that is no byte
    // array continues unchanged, with a warning (and false).
    bool intercept(std::shared_ptr<DataStreamInterceptionMethod> method) override;
};

class MPEGTSConverter : public DataStreamInterceptor
{
    Q_OBJECT
public:
    // A muxer with one stream of streamType (MPEG-TS stream_type). When it
    // cannot be made the converter swallows frames (logged once, here).
    explicit MPEGTSConverter(int streamType, QObject *parent = nullptr);
    ~MPEGTSConverter() override;

    int streamType() const { return m_streamType; }
    // The stream's PID; -1 without a muxer.
    int streamPid() const { return m_pid; }

    // Writes only: a TransmissibleAVFrame is muxed and its TS packets
    // continue as one message (the frame itself never does). Any other
    // message continues unchanged, with a warning (and false).
    bool intercept(std::shared_ptr<DataStreamInterceptionMethod> method) override;

    // The frame's 32-bit time stamp on the converter's running 64-bit time
    // line: the first one as it is, each later one moved by its signed 32-bit
    // distance from the one before. A stream that runs past the 32-bit wrap
    // (about 13 h 15 min at 90 kHz) keeps counting up, so PES time stamps
    // never jump back and clients that join later start as any other.
    qint64 unwrapTimestamp(quint32 timestamp);

public slots:
    // Muxes a frame into whatever method is current. Nothing calls it.
    void onRTPFrame(TransmissibleAVFrame frame);

private:
    void mux(const TransmissibleAVFrame &frame);
    static void *allocPacket(void *param, size_t bytes);
    static void freePacket(void *param, void *buffer);
    static int writePacket(void *param, const void *buffer, size_t bytes);

    tsmux_t *m_muxer = nullptr;
    int m_pid = -1;
    const int m_streamType;
    std::shared_ptr<DataStreamInterceptionMethod> m_currentMethod;
    // The TS packets of the frame being muxed.
    QByteArray m_output;
    bool m_hasTimestamp = false;
    quint32 m_lastTimestamp = 0;
    qint64 m_timeline = 0;
};

class H265MPEGTSConverter : public MPEGTSConverter
{
    Q_OBJECT
public:
    // Stream type 36 (0x24): H.265 video.
    explicit H265MPEGTSConverter(QObject *parent = nullptr);
};
