#include "VideoViewSource.h"

#include "VideoOutput.h"

#include <QVideoFrame>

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
    connect(output, &VideoOutput::renderImage, this, &VideoViewSource::onRenderImage);
}

VideoOutput *VideoViewSource::output() const
{
    return m_output;
}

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
    const QVideoFrame frame(img); // shares the image's pixels
    const QVideoSurfaceFormat wanted(frame.size(), frame.pixelFormat());
    const QVideoSurfaceFormat nearest = m_surface->nearestFormat(wanted);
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
