/*
 * Hands out the latest picture under a mutex, because Qt Quick may request images from another
 * thread than the one calling setImage().
 */
#include "VideoImageProvider.h"

VideoImageProvider::VideoImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image), _image(1, 1, QImage::Format_ARGB32)
{
    _image.fill(Qt::transparent);
}

QImage VideoImageProvider::requestImage(const QString &, QSize *size, const QSize &)
{
    QMutexLocker lock(&_mutex);
    if (size) {
        *size = _image.size();
    }
    return _image;
}

void VideoImageProvider::setImage(const QImage &image)
{
    QMutexLocker lock(&_mutex);
    _image = image;
}
