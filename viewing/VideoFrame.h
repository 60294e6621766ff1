#pragma once
// What a viewer's decoders take and give: one encoded frame
// (VideoDataPacket) and one decoded picture (VideoFrame, shared as
// VideoFrameRef, the only object that leaves the decoding thread).
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMetaType>
#include <QPixelFormat>
#include <QSharedPointer>
#include <QVariant>

// One encoded H.265 frame (Annex-B byte stream) for a decoder. Copies share
// the bytes and the property table.
class VideoDataPacket
{
public:
    // Property keys set by a viewer's backend.
    enum PropertyKey
    {
        PacketKeyFrameProperty = 18,  // bool: a key frame
        PacketTimestampProperty = 129 // uint: the timestamp of the video packet header
    };

    // Handed to FFmpeg's parser; -1 for none (what a backend leaves them).
    qint64 dts = -1;
    qint64 pts = -1;
    qint64 pos = -1;
    QByteArray data;
    QHash<int, QVariant> properties;
};
Q_DECLARE_METATYPE(VideoDataPacket)

// One decoded picture.
class VideoFrame
{
public:
    // The one format the decoders make: FFmpeg's ARGB code (25), meaning
    // QImage::Format_ARGB32, 32-bit words 0xAARRGGBB, which lie in memory as
    // B, G, R, A on little-endian machines (libyuv's "ARGB", FFmpeg's bgra).
    static constexpr int FormatARGB = 25;

    virtual ~VideoFrame();
    // Shares the picture's pixels (no copy); null when there is none.
    virtual QImage image() const = 0;
    virtual QPixelFormat pixelFormat() const = 0;
    virtual uchar *bits() = 0;
    virtual qsizetype sizeInBytes() const = 0;
    virtual int bytesPerLine() const = 0;

    // From the packet the picture was decoded from.
    qint64 pts = -1;
    qint64 dts = -1;
    int format = -1;
    int width = 0;
    int height = 0;
    // Left empty by the decoders here.
    QByteArray data;
    QHash<int, QVariant> properties;
};

// A picture in a QImage: with FormatARGB an ARGB32 image of the size given,
// otherwise none.
class FFMpegVideoFrame : public VideoFrame
{
public:
    FFMpegVideoFrame(int format, int width, int height);

    QImage image() const override { return m_image; }
    QPixelFormat pixelFormat() const override;
    uchar *bits() override { return m_image.isNull() ? nullptr : m_image.bits(); }
    qsizetype sizeInBytes() const override { return m_image.sizeInBytes(); }
    int bytesPerLine() const override { return m_image.bytesPerLine(); }

private:
    QImage m_image;
};

// The last holder deletes the picture; the count is atomic, so pictures may
// travel between threads in queued signals.
using VideoFrameRef = QSharedPointer<VideoFrame>;
Q_DECLARE_METATYPE(VideoFrameRef)
