#pragma once
// The video relays: camera channel 0 of one device to a local endpoint. A
// video relay is switched by choosing a camera quality: a real quality (129
// auto .. 133 1080p) opens it at that quality, "no quality" (1, also 0)
// closes it. While open it keeps one subscriber, in the link's thread, on
// the device's video topic (UDP: the raw cloud packets) or on the derived
// stream the link type's hook chooses; the subscriber asks the cloud for the
// quality (topic attribute VideoQualityAttribute) and its messages are
// written into the link.
//
// VideoRemoverConfiguration holds the quality model: the quality shown
// (videoQuality, following the camera while open) and the quality the relay
// will ask for when its link comes up (preparedVideoQuality).
// CloudDeviceVideoRemoverConfiguration binds the relay to the device object,
// its camera 0 and the video device protocol.
//
// GUI thread, children of the relay manager.
#include "DeviceVideoProtocol.h"
#include "RemoverConfiguration.h"

#include <QList>
#include <QStringList>

class VELKLinkCamera;
class VELKLinkTerminal;

class VideoRemoverConfiguration : public RemoverConfiguration
{
    Q_OBJECT
    Q_PROPERTY(uchar videoQuality READ videoQuality WRITE setVideoQuality NOTIFY videoQualityChanged)
    Q_PROPERTY(
        QList<qint32> supportedVideoQualitys READ supportedVideoQualitys NOTIFY supportedVideoQualitysChanged)
    Q_PROPERTY(QString videoQualityName READ videoQualityName NOTIFY videoQualityNameChanged)
    Q_PROPERTY(QStringList supportedVideoQualityNames READ supportedVideoQualityNames NOTIFY
                   supportedVideoQualityNamesChanged)
public:
    explicit VideoRemoverConfiguration(QObject *parent = nullptr);
    VideoRemoverConfiguration(RemoverConfiguration *other, QObject *parent = nullptr);

    uchar videoQuality() const { return m_videoQuality; }
    uchar preparedVideoQuality() const { return m_preparedVideoQuality; }
    QList<qint32> supportedVideoQualitys() const { return m_supportedVideoQualitys; }
    QStringList supportedVideoQualityNames() const { return m_supportedVideoQualityNames; }

    virtual QString videoQualityName();
    virtual void setupConnections();
    // Whether the quality may be chosen while the device is offline.
    virtual bool acceptsQualityWhileOffline(uchar quality) = 0;

signals:
    void videoQualityChanged(uchar videoQuality);
    void supportedVideoQualitysChanged(QList<qint32> supportedVideoQuality);
    void videoQualityNameChanged(QString videoQualityName);
    void supportedVideoQualityNamesChanged(QStringList supportedVideoQualityNames);
    void requestVideoData(LinkInterface *link, uchar videoQuality);
    void closeVideoData(LinkInterface *link);

public slots:
    // What the card calls when the user picks a quality.
    void setVideoQuality(uchar quality);
    void setSupportedVideoQualitys(QList<qint32> qualities);
    void setSupportedVideoQualityNames(QStringList names);
    // The shown quality alone (also prepares it).
    void setVideoQualityOnly(uchar quality);
    virtual void setRemoteVideoQuality(uchar quality);
    void remoteLinkErrorOccurred(QAbstractSocket::SocketError error, QString errorString) override;
    void setPreparedVideoQuality(uchar preparedVideoQuality);

protected:
    void remoteLinkConnected(LinkInterface *link) override;
    void remoteLinkDisconnected(LinkInterface *link) override;

private:
    uchar m_videoQuality;
    uchar m_preparedVideoQuality;
    QList<qint32> m_supportedVideoQualitys;
    QStringList m_supportedVideoQualityNames;
};

class CloudDeviceVideoRemoverConfiguration : public VideoRemoverConfiguration
{
    Q_OBJECT
public:
    explicit CloudDeviceVideoRemoverConfiguration(QObject *parent = nullptr);
    CloudDeviceVideoRemoverConfiguration(RemoverConfiguration *other, QObject *parent = nullptr);
    ~CloudDeviceVideoRemoverConfiguration() override;

    Q_INVOKABLE QString createSettingsURL() override;
    Q_INVOKABLE QString editSettingsURL() override;
    Q_INVOKABLE QString displaySettingsURL() override;

    QString videoQualityName() override;
    void setupConnections() override;
    // 0 and 1: closing is allowed while the device is offline.
    bool acceptsQualityWhileOffline(uchar quality) override;

    virtual bool bindDevice(QByteArray deviceID);
    virtual bool unbindDevice(QByteArray deviceID);
    // The quality names again in the language now installed (texts of the
    // cloud library's catalogue, made when the qualities came).
    void retranslate();

    VELKLinkTerminal *terminal() const { return m_terminal; }
    VELKLinkCamera *camera() const { return m_camera; }

signals:
    void __updateVideoQuality(uchar videoQuality);

public slots:
    void onDeviceIDChanged(QByteArray deviceID);
    void onCloudDeviceOnlineStatusChanged();
    void onCloudDeviceVideoSupportedQualityChanged();
    void onCloudDeviceChanged();
    void onCloudDeviceCameraChanged();
    virtual void onRequestVideoData(LinkInterface *link, uchar quality);
    virtual void onCloseVideoData(LinkInterface *link);
    void onRemarkChanged();
    void onVideoChannelStateChanged(DeviceVideoProtocol::Channel channel,
                                    DeviceVideoProtocol::ChannelState state);
    void onCameraQualityChanged(uchar quality);
    void onLinkTransmissionChanged(bool transmitting);
    void setRemoteVideoQuality(uchar quality) override;

private:
    void attachCamera(VELKLinkCamera *camera);
    void detachCamera();
    void refreshQualityLists(VELKLinkCamera *camera);
    // The video protocol the running subscription follows.
    DeviceVideoProtocol *videoProtocol();

    // The cloud model's objects; cleared when they are destroyed.
    VELKLinkTerminal *m_terminal = nullptr;
    VELKLinkCamera *m_camera = nullptr;
};
