#pragma once
// A viewer's decoders: H.265 frames in, ARGB32 pictures out, synchronously
// in the thread the decoder lives in (the viewer's backend thread).
//
// VideoDecoder is the interface; FFMpegVideoDecoder does what FFmpeg's
// decoders share (HEVC parser, decode loop, picture conversion), and its
// subclasses make the codec context: FFMpegVideoSoftwareDecoder here,
// FFMpegVideoHardwareDecoder on an acceleration back-end.
//
// Latency: every packet holds one whole frame, so the parser hands it on at
// once (no frame held back until the next one shows where it ends), and the
// software decoder uses slice threads, which add no frames of delay (frame
// threads would hold back one frame per thread).
//
// A decoder made while a stream runs (a decoder change at run time) starts
// at the next key frame: the frames before it refer to parameter sets and
// pictures it has not seen, and would only make FFmpeg complain about each
// of them. Packets that do not say whether they are key frames are decoded.
#include "VideoFrame.h"

#include <QObject>
#include <QString>

#include <memory>

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;
}

class VideoImagePool;
class VideoPictureConverter;

// FFmpeg's text for one of its result codes.
QString ffmpegErrorText(int code);

class VideoDecoder : public QObject
{
    Q_OBJECT
public:
    explicit VideoDecoder(QObject *parent = nullptr);

    // Prepares the decoder; false when it cannot decode (it logs why).
    virtual bool open();

signals:
    void _requestDecode(VideoDataPacket packet);
    void decoded(VideoFrameRef frame);
    // The decoder cannot go on (its accelerator failed); packet is the one
    // it could not decode, for a replacement to decode again. Emitted once.
    void unusable(VideoDataPacket packet, QString reason);

public slots:
    // Decodes at once in the decoder's thread, queued from any other.
    void decode(VideoDataPacket packet);

protected slots:
    virtual void _decode(VideoDataPacket packet) = 0;
};

class FFMpegVideoDecoder : public VideoDecoder
{
    Q_OBJECT
public:
    explicit FFMpegVideoDecoder(QObject *parent = nullptr);
    // Closes the parser, closes and frees the codec context.
    ~FFMpegVideoDecoder() override;

    bool open() override;

    const AVCodecContext *codecContext() const { return m_context; }

protected:
    // Opens a context for the decoder named codecName; 0 or an FFmpeg error.
    virtual int createCodecContext(const char *codecName, AVCodecContext **context,
                                   const AVCodec **codec) = 0;
    // Sends one parsed unit and emits what it decodes.
    virtual void decodePacket(AVPacket *packet, const VideoDataPacket &source) = 0;
    // Converts the picture and emits it (nothing when it cannot be converted).
    virtual void emitFrame(AVFrame *frame, const VideoDataPacket &source);
    // A new picture of the frame, null when it cannot be converted.
    virtual VideoFrame *convertFrame(AVFrame *frame, const VideoDataPacket &source);

    void _decode(VideoDataPacket packet) override;

    AVCodecContext *m_context = nullptr;
    const AVCodec *m_codec = nullptr;
    AVCodecParserContext *m_parser = nullptr;
    // A decoder whose owner reports its failure to open (the hardware
    // decoder, which the controller replaces by software with one warning)
    // logs the failure as debug detail only.
    bool m_openFailureIsDetail = false;

private:
    std::unique_ptr<VideoPictureConverter> m_converter;
    // The pictures' buffers, reused (VideoImagePool).
    std::shared_ptr<VideoImagePool> m_images;
    // The last format found that cannot be shown (logged once).
    int m_unshownFormat = -1;
    bool m_keyFrameSeen = false;
};

class FFMpegVideoSoftwareDecoder : public FFMpegVideoDecoder
{
    Q_OBJECT
public:
    // How the software decoder threads: FFmpeg's thread type (FF_THREAD_*)
    // and count. The default is slice threads, as many as the machine has
    // hardware threads but at most 4 (a viewer decodes one stream of many).
    struct Threading
    {
        int type = 0;
        int count = 0;
    };
    static Threading defaultThreading();
    // For measurements: every decoder opened afterwards threads so.
    static void setThreading(const Threading &threading);
    static Threading threading();

    explicit FFMpegVideoSoftwareDecoder(QObject *parent = nullptr);

protected:
    int createCodecContext(const char *codecName, AVCodecContext **context, const AVCodec **codec) override;
    void decodePacket(AVPacket *packet, const VideoDataPacket &source) override;
};
