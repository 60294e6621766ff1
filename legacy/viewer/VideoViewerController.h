#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "VELKLinkCamera.h"
#include "VELKLinkTerminal.h"

#include <QQmlEngine>
class VideoImageProvider;

// One device camera channel shown in one or more earlier viewers (ids 0
// to 7); uncreatable QML type "VideoViewerController" of "PX.Controllers".
// Only documents that no window loads ask for one.
class VideoViewerController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString imageSource READ imageSource CONSTANT)
    Q_PROPERTY(QString cid READ cid CONSTANT)
    Q_PROPERTY(int channel READ channel CONSTANT)
    Q_PROPERTY(QString deviceName READ deviceName CONSTANT)
    Q_PROPERTY(int videoQuality READ videoQuality NOTIFY videoQualityChanged)
    Q_PROPERTY(QString videoQualityName READ videoQualityName NOTIFY videoQualityChanged)
    Q_PROPERTY(int decodeWay READ decodeWay NOTIFY decodeWayChanged)
    Q_PROPERTY(
        QList<int> supportedVideoQuality READ supportedVideoQuality NOTIFY supportedVideoQualityChanged)
    Q_PROPERTY(QStringList supportedVideoQualityName READ supportedVideoQualityName NOTIFY
                   supportedVideoQualityChanged)
    Q_PROPERTY(bool cameraConnected READ cameraConnected NOTIFY cameraConnectedChanged)
    Q_PROPERTY(QObject *device READ device CONSTANT)
    Q_PROPERTY(QObject *camera READ camera NOTIFY cameraConnectedChanged)
public:
    static constexpr int MaximumViewers = 8;

    // `device` may be null (the device is not known); `engine`, when
    // given, gets the controller's image provider under the CID in lower
    // case. `hardwareDecoding`: whether the adapter allows it.
    VideoViewerController(const QString &cid, uchar channel, VELKLinkTerminal *device, QQmlEngine *engine,
                          bool hardwareDecoding, QObject *parent = nullptr);
    ~VideoViewerController() override;

    QString imageSource() const;
    QString cid() const { return _cid; }
    int channel() const { return _channel; }
    QString deviceName() const { return _deviceName; }
    int videoQuality() const { return _videoQuality; }
    QString videoQualityName() const { return qualityName(_videoQuality); }
    int decodeWay() const { return _decodeWay; }
    QList<int> supportedVideoQuality() const;
    QStringList supportedVideoQualityName() const;
    bool cameraConnected() const { return _camera != nullptr; }
    QObject *device() const;
    QObject *camera() const;

    // Viewer ids 0 to 7, each once; false (logged) otherwise.
    bool addViewer(int vid);
    void removeViewer(int vid);
    bool hasViewer(int vid) const { return _viewers.contains(vid); }
    bool hasViewers() const { return !_viewers.isEmpty(); }

    Q_INVOKABLE void updateVideoQuality(int vid, uchar videoQuality);

    // The display name of a quality code.
    static QString qualityName(int quality);

signals:
    void videoQualityChanged();
    void decodeWayChanged();
    void supportedVideoQualityChanged();
    void cameraConnectedChanged();

private:
    QString _cid;
    uchar _channel;
    QString _deviceName;
    QPointer<VELKLinkTerminal> _device;
    QPointer<VELKLinkCamera> _camera;
    QPointer<QQmlEngine> _engine;
    VideoImageProvider *_provider = nullptr; // owned by the engine
    QList<int> _viewers;
    int _videoQuality = 0;
    int _decodeWay = 0;
};
