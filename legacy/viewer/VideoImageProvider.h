#pragma once

#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>

// The current picture of one earlier viewer controller: every request gets
// it, at its own size. At first a 1x1 transparent picture.
class VideoImageProvider : public QQuickImageProvider
{
public:
    VideoImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
    void setImage(const QImage &image);

private:
    QMutex _mutex;
    QImage _image;
};
