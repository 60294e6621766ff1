#pragma once
// What a viewer's decoders take and give: one encoded frame
// (VideoDataPacket) and one decoded picture (VideoFrame, shared as
// VideoFrameRef, the only object that leaves the decoding thread).
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMetaType>
#include <QPixelFormat>
#include <QMutex>
#include <QSharedPointer>
#include <QVariant>

#include <memory>
#include <vector>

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

// Pixel buffers of ARGB32 images, kept for reuse. A viewer's pictures are
// large (8 MB at 1080p) and many are alive at once (the pacing queue, the
// surface, the window's texture upload); a fresh buffer per picture means
// fresh pages that the conversion touches first, and in a virtual machine
// those page faults cost several times the conversion itself (measured:
// 0.9 ms per 1080p picture into a reused buffer, 2.9 to 4.5 ms into fresh
// ones with ten pictures alive). An image's buffer comes back when the last
// copy of the image is gone, from whichever thread that is; the pool may go
// first (its buffers are then freed as they come back).
class VideoImagePool : public std::enable_shared_from_this<VideoImagePool>
{
public:
    // Free buffers kept, at most.
    static constexpr int MaxFree = 8;

    static std::shared_ptr<VideoImagePool> create();
    ~VideoImagePool();

    // An ARGB32 image of that size on a kept buffer (or a new one); null
    // for an empty size or when memory runs out.
    QImage take(int width, int height);
    int freeCount() const;

private:
    VideoImagePool() = default;
    struct Ticket;
    static void giveBack(void *ticket);

    mutable QMutex m_mutex;
    qsizetype m_bytes = 0; // the size of the buffers kept
    std::vector<uchar *> m_free;
};

// A picture in a QImage: with FormatARGB an ARGB32 image of the size given
// (on a buffer of the pool when one is given), otherwise none.
class FFMpegVideoFrame : public VideoFrame
{
public:
    FFMpegVideoFrame(int format, int width, int height, VideoImagePool *pool = nullptr);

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
