#pragma once
// Converters of an earlier design that the program still carries, built on
// Qt signals instead of interception methods (DataStreamInterceptor), and an
// H.264 RTP source for the RTSP server. Nothing in the program creates any
// of them: the video links use MPEGTSConverter and the H.265 sources. They
// keep their meta data and do what their slots say if called.
//
//   StreamInterceptor              readIntercept -> received, writeIntercept -> write
//   MultiStreamInterceptor         the same through inner interceptors
//   H265TSConverter                RTP packets -> H.265 frames -> TS packets (write)
//   H265ToH264FormatConverter      onPacket(bytes) -> write
//   H265ToH264WithFormatConverter  the same
//   RTPH265PSConverter             RTP packets -> H.265 frames -> MPEG-PS units (write)
//   RTPH264DataSource              key-frame gated H.264 frames -> a stream parser
#include "mediaencoder.h"
#include "mediasource.h"
#include "rtpframecontroller.h"
#include "rtppacket.h"
#include "transmissibleavframe.h"

#include <QObject>
#include <QVariant>

#include <memory>

struct tsmux_t;
struct AVCodecContext;

namespace koav {
class AVStreamParser;
class EventThread;
} // namespace koav

class StreamInterceptor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void received(QVariant message);
    void write(QVariant message);

public slots:
    // Pass the message on: read -> received, write -> write.
    virtual void readIntercept(QVariant message);
    virtual void writeIntercept(QVariant message);
};

class MultiStreamInterceptor : public StreamInterceptor
{
    Q_OBJECT
public:
    using StreamInterceptor::StreamInterceptor;

signals:
    void __readInterceptInput(QVariant message);
    void __received(QVariant message);
    void __write(QVariant message);

public slots:
    // Into the inner interceptors: __readInterceptInput / __write.
    void readIntercept(QVariant message) override;
    void writeIntercept(QVariant message) override;
    // Emits __received.
    void sendToReceiver(QVariant message);
    // What the inner interceptors pass on: received / write.
    void onInnerReceived(QVariant message);
    void onInnerWrite(QVariant message);
};

class H265TSConverter : public StreamInterceptor
{
    Q_OBJECT
public:
    explicit H265TSConverter(QObject *parent = nullptr);
    ~H265TSConverter() override;

    // The type of the first NAL unit of an Annex-B access unit; -1 when none.
    static int firstNalUnitType(const QByteArray &accessUnit);

public slots:
    // Into the frame controller.
    void onRTPDecoded(RTPPacket rtpPacket, RTPDecoder::Metadata meta);
    // Muxes a completed frame (key frame: first NAL unit of type 19); each
    // TS packet leaves as `write`. The frame is only borrowed.
    void onH265RTPFrame(RTPFrame *frame);

private:
    static int writePacket(void *param, const void *buffer, size_t bytes);

    H265RTPFrameController *m_frameController;
    tsmux_t *m_muxer = nullptr;
    int m_pid = -1;
};

class H265ToH264FormatConverter : public StreamInterceptor
{
    Q_OBJECT
public:
    using StreamInterceptor::StreamInterceptor;

public slots:
    // Emits write with the bytes.
    void onPacket(QByteArray data);
};

class H265ToH264WithFormatConverter : public H265ToH264FormatConverter
{
    Q_OBJECT
public:
    using H265ToH264FormatConverter::H265ToH264FormatConverter;
};

class RTPH265PSConverter : public StreamInterceptor
{
    Q_OBJECT
public:
    explicit RTPH265PSConverter(QObject *parent = nullptr);

public slots:
    // Into the frame controller.
    void onRTPDecoded(RTPPacket rtpPacket, RTPDecoder::Metadata meta);
    // Encodes a completed frame (key frame: first NAL unit of type 19; pts,
    // dts and time stamp: the frame's). The frame is only borrowed.
    void onH265RTPFrame(RTPFrame *frame);
    // Emits write with the MPEG-PS unit.
    void onH265PSPacket(QByteArray packedData, sip::media::Encoder::EncodeOptions opts);

private:
    sip::media::H265PSEncoder *m_encoder = nullptr; // null when it cannot be made
    H265RTPFrameController *m_frameController;
};

class RTPH264DataSource : public zdrtsp::BaseRTPMediaSource
{
    Q_OBJECT
public:
    explicit RTPH264DataSource(QObject *parent = nullptr);
    ~RTPH264DataSource() override;

    void start() override { emit __start(); }
    void stop() override { emit __stop(); }
    QByteArray mediaName() const override { return QByteArray(); }
    bool isShared() const override { return false; }

    bool isStarted() const { return m_started; }

signals:
    void __start();
    void __stop();

public slots:
    // From the first key frame on, each frame's payload goes to the stream
    // parser in the event thread (pts and dts: the frame's time stamp).
    void write(TransmissibleAVFrame h265Frame);
    void onStart();
    void onStop();

private:
    AVCodecContext *m_codecContext = nullptr;
    std::unique_ptr<koav::AVStreamParser> m_parser;
    std::unique_ptr<koav::EventThread> m_eventThread;
    bool m_pass = false;
    bool m_started = false;
};
