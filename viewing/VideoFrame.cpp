/*
 * Makes decoded ARGB32 pictures on recycled pixel buffers. take() wraps a malloc'ed buffer in a
 * QImage and registers giveBack() as its clean-up, with a ticket that holds the pool weakly; when
 * the image data goes, giveBack() keeps the buffer or frees it. The mutex guards the free list and
 * the one buffer size it holds.
 */
#include "VideoFrame.h"

#include <cstdlib>

VideoFrame::~VideoFrame() = default;

// ---- VideoImagePool ---------------------------------------------------------------------------

// What an image's clean-up gets: its buffer and where to return it.
struct VideoImagePool::Ticket
{
    std::weak_ptr<VideoImagePool> pool;
    uchar *buffer;
    qsizetype bytes;
};

std::shared_ptr<VideoImagePool> VideoImagePool::create()
{
    return std::shared_ptr<VideoImagePool>(new VideoImagePool);
}

VideoImagePool::~VideoImagePool()
{
    for (uchar *buffer : m_free) {
        std::free(buffer);
    }
}

QImage VideoImagePool::take(int width, int height)
{
    // The limit keeps the line length well inside int: 32768 * 4 = 131072 bytes.
    if (width <= 0 || height <= 0 || width > (1 << 15) || height > (1 << 15)) {
        return QImage();
    }
    const int bytesPerLine = width * 4;
    const qsizetype bytes = qsizetype(bytesPerLine) * height;
    uchar *buffer = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        if (bytes != m_bytes) {
            // Another picture size: the kept buffers no longer fit.
            for (uchar *b : m_free) {
                std::free(b);
            }
            m_free.clear();
            m_bytes = bytes;
        }
        if (!m_free.empty()) {
            buffer = m_free.back();
            m_free.pop_back();
        }
    }
    if (!buffer) {
        buffer = static_cast<uchar *>(std::malloc(size_t(bytes)));
        if (!buffer) {
            return QImage();
        }
    }
    auto *ticket = new Ticket{weak_from_this(), buffer, bytes};
    QImage image(buffer, width, height, bytesPerLine, QImage::Format_ARGB32, &VideoImagePool::giveBack, ticket);
    // A null image has not taken over the clean-up, so ticket and buffer are handed back here.
    if (image.isNull()) {
        giveBack(ticket);
    }
    return image;
}

int VideoImagePool::freeCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_free.size());
}

void VideoImagePool::giveBack(void *info)
{
    std::unique_ptr<Ticket> ticket(static_cast<Ticket *>(info));
    if (std::shared_ptr<VideoImagePool> pool = ticket->pool.lock()) {
        QMutexLocker lock(&pool->m_mutex);
        // Sizes are compared in bytes: 1920x1080 and 1080x1920 both need 8294400 and can share
        // buffers, while a buffer from before a size change is freed.
        if (ticket->bytes == pool->m_bytes && int(pool->m_free.size()) < MaxFree) {
            pool->m_free.push_back(ticket->buffer);
            return;
        }
    }
    std::free(ticket->buffer);
}

// ---- FFMpegVideoFrame -------------------------------------------------------------------------

FFMpegVideoFrame::FFMpegVideoFrame(int format, int width, int height, VideoImagePool *pool)
{
    this->format = format;
    this->width = width;
    this->height = height;
    if (format == FormatARGB && width > 0 && height > 0) {
        // The pixels are not cleared: a reused buffer still holds an earlier picture until it is
        // overwritten.
        m_image = pool ? pool->take(width, height) : QImage(width, height, QImage::Format_ARGB32);
    }
}

QPixelFormat FFMpegVideoFrame::pixelFormat() const
{
    return m_image.isNull() ? QPixelFormat() : m_image.pixelFormat();
}
