#pragma once
// The decoder of one viewer, changeable at run time between hardware,
// software and none. Lives in the viewer's backend thread with its decoder;
// packets are decoded synchronously in that thread.
//
// The first decoder is hardware when the render environment allows it,
// software otherwise. Hardware that cannot be used here, whether it fails
// to open or fails on the stream later, is replaced by software for this
// viewer (decoderType then reads SoftwareDecoder) and said once in the log:
// a viewer shows pictures on every machine.
#include "VideoFrame.h"

#include <QObject>
#include <QPointer>

#include <functional>

class VideoDecoder;

class VideoDecoderController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(DecoderType decoderType READ decoderType WRITE setDecoderType NOTIFY decoderTypeChanged)
public:
    enum DecoderType
    {
        NoneDecoder = 0,
        HardwareDecoder = 1,
        SoftwareDecoder = 2
    };
    Q_ENUM(DecoderType)

    // Makes a decoder of the type, not yet opened, with parent (null for
    // NoneDecoder).
    using DecoderFactory = std::function<VideoDecoder *(DecoderType type, QObject *parent)>;
    // The FFmpeg decoders.
    static VideoDecoder *defaultDecoderFactory(DecoderType type, QObject *parent);

    // Makes and opens the first decoder before it returns.
    explicit VideoDecoderController(QObject *parent = nullptr);
    VideoDecoderController(DecoderFactory factory, QObject *parent = nullptr);

    DecoderType decoderType() const { return m_type; }
    VideoDecoder *decoder() const;

signals:
    void _setDecoderType(VideoDecoderController::DecoderType type);
    void _videoFramePacket(VideoDataPacket packet);
    void decoderTypeChanged(VideoDecoderController::DecoderType type);
    void decoded(VideoFrameRef frame);

public slots:
    // Dropped without a decoder.
    void decodeVideoPacket(VideoDataPacket packet);
    void setDecoderType(VideoDecoderController::DecoderType type);

protected slots:
    void onDecodedFrame(VideoFrameRef frame);
    void onSetDecoderType(VideoDecoderController::DecoderType type);
    void onDecoderUnusable(VideoDataPacket packet, QString reason);

private:
    // Opens a decoder of the type (null for NoneDecoder); false when it cannot
    // be opened. Hardware that fails gives a software decoder instead.
    bool makeDecoder(DecoderType type, VideoDecoder **made, DecoderType *madeType);
    void install(VideoDecoder *decoder, DecoderType type);
    void reportHardwareFallback(const QString &reason);

    DecoderFactory m_factory;
    QPointer<VideoDecoder> m_decoder;
    DecoderType m_type = NoneDecoder;
    bool m_fallbackReported = false;
};

Q_DECLARE_METATYPE(VideoDecoderController::DecoderType)

// "VideoDataPacket", "VideoFrameRef", "VideoDecoderController::DecoderType"
// for queued signals (any thread, any number of times).
void registerVideoDecodingMetaTypes();
