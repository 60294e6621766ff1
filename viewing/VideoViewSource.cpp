/*
 * Connects one viewer to an output that it may share with others: it passes the output's
 * properties and change signals on and presents its pictures on a video surface. Each picture
 * arrives in onRenderImage(), is wrapped in a buffer that shares its pixels, and is presented
 * after the surface has been started with a fitting format. m_format remembers that format, so
 * that a surface set later can start before the next picture. Without an output the getters answer
 * empty values and the setters do nothing.
 */
#include "VideoViewSource.h"

#include "VideoOutput.h"

#include <QAbstractVideoBuffer>
#include <QVideoFrame>

namespace {

// A picture for the surface that shares the image's pixels also while it is
// mapped for reading. QVideoFrame(QImage) maps through QImage::bits(), which
// copies the pixels whenever the image is shared (the viewers of one output
// share it, and the picture is still shared while present() runs): 8 MB a
// 1080p picture, in the thread that uploads it.
class SharedImageVideoBuffer : public QAbstractVideoBuffer
{
public:
    // NoHandle tells the surface that the pixels are in ordinary memory and reached through map().
    // The QImage copy shares the pixels and keeps them alive as long as the buffer exists.
    explicit SharedImageVideoBuffer(const QImage &image) : QAbstractVideoBuffer(NoHandle), m_image(image) {}

    MapMode mapMode() const override { return m_mode; }

    uchar *map(MapMode mode, int *numBytes, int *bytesPerLine) override
    {
        // One mapping at a time: a second map() before unmap() gets null, as does an image without
        // pixels.
        if (m_mode != NotMapped || mode == NotMapped || m_image.isNull()) {
            return nullptr;
        }
        m_mode = mode;
        // Either pointer may be null when the caller does not need the value. A 1920 x 1080
        // picture of 32 bits per pixel has 7680 bytes per line and 8294400 in all.
        if (numBytes) {
            *numBytes = int(m_image.sizeInBytes());
        }
        if (bytesPerLine) {
            *bytesPerLine = m_image.bytesPerLine();
        }
        // Writing gets a copy of its own, as with QImage.
        return mode == ReadOnly ? const_cast<uchar *>(m_image.constBits()) : m_image.bits();
    }

    // Nothing has to be written back; clearing the mode is what allows the next map().
    void unmap() override { m_mode = NotMapped; }

private:
    QImage m_image;
    MapMode m_mode = NotMapped;
};

} // namespace

// The output's signals are connected straight to the signals of the same name here; only
// renderImage goes to a slot. A null output leaves the source without connections.
VideoViewSource::VideoViewSource(VideoOutput *output, QObject *parent) : QObject(parent), m_output(output)
{
    if (!output) {
        return;
    }
    connect(output, &VideoOutput::deviceNameChanged, this, &VideoViewSource::deviceNameChanged);
    connect(output, &VideoOutput::deviceIDChanged, this, &VideoViewSource::deviceIDChanged);
    connect(output, &VideoOutput::videoQualityChanged, this, &VideoViewSource::videoQualityChanged);
    connect(output, &VideoOutput::decoderTypeChanged, this, &VideoViewSource::decoderTypeChanged);
    connect(output, &VideoOutput::supportedVideoQualitysChanged, this,
            &VideoViewSource::supportedVideoQualitysChanged);
    connect(output, &VideoOutput::videoQualityNameChanged, this, &VideoViewSource::videoQualityNameChanged);
    connect(output, &VideoOutput::supportedVideoQualityNamesChanged, this,
            &VideoViewSource::supportedVideoQualityNamesChanged);
    connect(output, &VideoOutput::channelChanged, this, &VideoViewSource::channelChanged);
    connect(output, &VideoOutput::deviceOnlineChanged, this, &VideoViewSource::deviceOnlineChanged);
    connect(output, &VideoOutput::renderImage, this, &VideoViewSource::onRenderImage);
}

VideoOutput *VideoViewSource::output() const
{
    return m_output;
}

// The surface is stopped but not deleted: it belongs to someone else.
VideoViewSource::~VideoViewSource()
{
    if (m_surface && m_surface->isActive()) {
        m_surface->stop();
    }
}

void VideoViewSource::setVideoSurface(QAbstractVideoSurface *surface)
{
    if (m_surface && m_surface != surface && m_surface->isActive()) {
        m_surface->stop();
    }
    m_surface = surface;
    // m_format is valid only once a picture has come. Before that the surface is just stored, and
    // onRenderImage() starts it. The format is negotiated again because another surface may
    // support different ones.
    if (m_surface && m_format.isValid()) {
        m_format = m_surface->nearestFormat(m_format);
        m_surface->start(m_format);
    }
}

void VideoViewSource::onRenderImage(QImage img)
{
    if (!m_surface) {
        return;
    }
    // The frame takes ownership of the buffer and deletes it with its last copy, so a surface that
    // keeps the frame keeps the pixels too.
    const QVideoFrame frame(new SharedImageVideoBuffer(img), img.size(),
                            QVideoFrame::pixelFormatFromImageFormat(img.format()));
    const QVideoSurfaceFormat wanted(frame.size(), frame.pixelFormat());
    const QVideoSurfaceFormat nearest = m_surface->nearestFormat(wanted);
    // Compared with the surface's answer, not with the wanted format: m_format holds such an
    // answer, and a surface that offers something else would otherwise be restarted for every
    // picture. A change from 1280 x 720 to 1920 x 1080 does restart it.
    if (!m_format.isValid() || m_format != nearest) {
        if (m_surface->isActive()) {
            m_surface->stop();
        }
        m_format = nearest;
        m_surface->start(m_format);
    }
    m_surface->present(frame);
}

QString VideoViewSource::deviceName() const
{
    return m_output ? m_output->deviceName() : QString();
}

QByteArray VideoViewSource::deviceID() const
{
    return m_output ? m_output->deviceID() : QByteArray();
}

uchar VideoViewSource::channel() const
{
    return m_output ? m_output->channel() : 0;
}

uchar VideoViewSource::videoQuality() const
{
    return m_output ? m_output->videoQuality() : 0;
}

// Goes to the output itself, so the quality changes for every source that shows the same output.
void VideoViewSource::setVideoQuality(uchar quality)
{
    if (m_output) {
        m_output->setVideoQuality(quality);
    }
}

uchar VideoViewSource::decoderType() const
{
    return m_output ? m_output->decoderType() : 0;
}

// As with the quality, this acts on the shared output and not on this viewer alone.
void VideoViewSource::setDecoderType(uchar type)
{
    if (m_output) {
        m_output->setDecoderType(type);
    }
}

QList<qint32> VideoViewSource::supportedVideoQualitys() const
{
    return m_output ? m_output->supportedVideoQualitys() : QList<qint32>();
}

QString VideoViewSource::videoQualityName() const
{
    return m_output ? m_output->videoQualityName() : QString();
}

QStringList VideoViewSource::supportedVideoQualityNames() const
{
    return m_output ? m_output->supportedVideoQualityNames() : QStringList();
}

// A source without an output counts as offline.
bool VideoViewSource::deviceOnline() const
{
    return m_output && m_output->deviceOnline();
}
