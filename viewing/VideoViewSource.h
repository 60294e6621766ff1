#pragma once
// What a QtMultimedia VideoOutput element in QML takes as its `source`: the
// element puts its surface into `videoSurface`, and every image the
// source's VideoOutput renders is presented on it. The output's descriptive
// properties are mirrored for the view. GUI thread.
//
// QML: uncreatable type "VideoViewSource" of "VELK.Video" 1.0; the views
// get sources from VideoViewManager.videoViewList.
#include <QAbstractVideoSurface>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVideoSurfaceFormat>

class VideoOutput;

class VideoViewSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QAbstractVideoSurface *videoSurface READ videoSurface WRITE setVideoSurface)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceNameChanged)
    Q_PROPERTY(QByteArray deviceID READ deviceID NOTIFY deviceIDChanged)
    Q_PROPERTY(uchar channel READ channel NOTIFY channelChanged)
    Q_PROPERTY(uchar videoQuality READ videoQuality WRITE setVideoQuality NOTIFY videoQualityChanged)
    Q_PROPERTY(uchar decoderType READ decoderType WRITE setDecoderType NOTIFY decoderTypeChanged)
    Q_PROPERTY(
        QList<qint32> supportedVideoQualitys READ supportedVideoQualitys NOTIFY supportedVideoQualitysChanged)
    Q_PROPERTY(QString videoQualityName READ videoQualityName NOTIFY videoQualityNameChanged)
    Q_PROPERTY(QStringList supportedVideoQualityNames READ supportedVideoQualityNames NOTIFY
                   supportedVideoQualityNamesChanged)
    Q_PROPERTY(bool deviceOnline READ deviceOnline NOTIFY deviceOnlineChanged)
public:
    // The values of the output's decoder types.
    enum DecoderType
    {
        NoneDecoder = 0,
        HardwareDecoder = 1,
        SoftwareDecoder = 2
    };
    Q_ENUM(DecoderType)

    VideoViewSource(VideoOutput *output, QObject *parent = nullptr);
    // Stops its surface when it is active.
    ~VideoViewSource() override;

    VideoOutput *output() const;

    QAbstractVideoSurface *videoSurface() const { return m_surface; }
    void setVideoSurface(QAbstractVideoSurface *surface);
    // The format the surface was last started with (invalid before).
    QVideoSurfaceFormat surfaceFormat() const { return m_format; }

    QString deviceName() const;
    QByteArray deviceID() const;
    uchar channel() const;
    uchar videoQuality() const;
    // A request to the output.
    void setVideoQuality(uchar quality);
    uchar decoderType() const;
    // A request to the output.
    void setDecoderType(uchar type);
    QList<qint32> supportedVideoQualitys() const;
    QString videoQualityName() const;
    QStringList supportedVideoQualityNames() const;
    // The device is known and online (false without an output).
    bool deviceOnline() const;

signals:
    void deviceNameChanged(QString deviceName);
    void deviceIDChanged(QByteArray deviceID);
    void videoQualityChanged(uchar videoQuality);
    void decoderTypeChanged(uchar decoderType);
    void supportedVideoQualitysChanged(QList<qint32> supportedVideoQualitys);
    void videoQualityNameChanged(QString videoQualityName);
    void supportedVideoQualityNamesChanged(QStringList supportedVideoQualityNames);
    void channelChanged(uchar channel);
    void deviceOnlineChanged(bool deviceOnline);

protected slots:
    void onRenderImage(QImage img);

private:
    QPointer<VideoOutput> m_output;
    QPointer<QAbstractVideoSurface> m_surface;
    QVideoSurfaceFormat m_format;
};
