#include "VideoFrame.h"

VideoFrame::~VideoFrame() = default;

FFMpegVideoFrame::FFMpegVideoFrame(int format, int width, int height)
{
    this->format = format;
    this->width = width;
    this->height = height;
    if (format == FormatARGB && width > 0 && height > 0) {
        m_image = QImage(width, height, QImage::Format_ARGB32);
    }
}

QPixelFormat FFMpegVideoFrame::pixelFormat() const
{
    return m_image.isNull() ? QPixelFormat() : m_image.pixelFormat();
}
