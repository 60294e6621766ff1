#pragma once
// The live pipeline of one device camera channel, shared by the viewer
// slots that show it (GUI thread). It describes the stream for the user
// (device name, current and supported camera qualities with their names,
// decoder type) from the signed-in user's device model, and its backend
// thread subscribes, decodes and paces; each rendered image comes back as
// renderImage.
//
// Writing videoQuality or decoderType is a request: the value goes to the
// backend, and the property follows when the camera or the decoder reports
// the change.
//
// Not a QML type: QtMultimedia's VideoOutput element has the name there.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>

#include "VideoDecoderController.h"

class DeviceVideoProtocol;
class VELKLinkCamera;
class VELKLinkTerminal;
class VELKLinkUser;
class VideoOutputBackend;

class VideoOutput : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString deviceName READ deviceName WRITE setDeviceName NOTIFY deviceNameChanged)
    Q_PROPERTY(QByteArray deviceID READ deviceID WRITE setDeviceID NOTIFY deviceIDChanged)
    Q_PROPERTY(uchar channel READ channel WRITE setChannel NOTIFY channelChanged)
    Q_PROPERTY(uchar videoQuality READ videoQuality WRITE setVideoQuality NOTIFY videoQualityChanged)
    Q_PROPERTY(uchar decoderType READ decoderType WRITE setDecoderType NOTIFY decoderTypeChanged)
    Q_PROPERTY(
        QList<qint32> supportedVideoQualitys READ supportedVideoQualitys NOTIFY supportedVideoQualitysChanged)
    Q_PROPERTY(QString videoQualityName READ videoQualityName NOTIFY videoQualityNameChanged)
    Q_PROPERTY(QStringList supportedVideoQualityNames READ supportedVideoQualityNames NOTIFY
                   supportedVideoQualityNamesChanged)
    Q_PROPERTY(bool deviceOnline READ deviceOnline NOTIFY deviceOnlineChanged)
public:
    enum DecoderType
    {
        NoneDecoder = VideoDecoderController::NoneDecoder,
        HardwareDecoder = VideoDecoderController::HardwareDecoder,
        SoftwareDecoder = VideoDecoderController::SoftwareDecoder
    };
    Q_ENUM(DecoderType)

    // The camera quality codes: 1 none, 129 automatic ... 133 full HD.
    static constexpr uchar QualityNone = 1;
    static constexpr uchar QualityFirst = 129;
    static constexpr uchar QualityLast = 133;

    explicit VideoOutput(QObject *parent = nullptr);
    // Closes the output if it is still open (bounded wait, see close()).
    ~VideoOutput() override;

    // Before open(): the H.265 frames' source (null, the default: the cloud's
    // H.265 framer) and the user model (null, the default: the cloud
    // library's signed-in user).
    void setFrameSource(DeviceVideoProtocol *source);
    void setUserModel(VELKLinkUser *user);

    // Once, after setDeviceID and setChannel: binds the device, starts the
    // backend and, when the camera's quality is known, subscribes.
    void open();

    // Closing, in two steps so that many outputs close in parallel:
    // requestClose() asks the backend to end (returns at once);
    // finishClose(ms) waits up to ms for it and otherwise leaves the backend
    // to be deleted when it ends. close() does both with CloseWaitMs.
    static constexpr int CloseWaitMs = 500;
    void requestClose();
    void finishClose(int waitMs);
    void close();

    // The number of viewer slots showing this output (kept by the viewer
    // manager); 1 when made.
    int ref() { return ++m_useCount; }
    int deref() { return --m_useCount; }
    int useCount() const { return m_useCount.load(); }

    QString deviceName() const { return m_deviceName; }
    QByteArray deviceID() const { return m_deviceID; }
    uchar channel() const { return m_channel; }
    uchar videoQuality() const { return m_videoQuality; }
    uchar decoderType() const { return m_decoderType; }
    QList<qint32> supportedVideoQualitys() const { return m_supportedVideoQualitys; }
    QString videoQualityName() const;
    QStringList supportedVideoQualityNames() const { return m_supportedVideoQualityNames; }
    // Whether the user's device model knows the device and reports it
    // online. An offline device sends nothing: its viewers keep the last
    // picture, which the view marks by this.
    bool deviceOnline() const { return m_deviceOnline; }
    // The quality names again in the language now installed (they are
    // texts of the cloud library's catalogue, made when the qualities came).
    void retranslate();

signals:
    void _setDecoderType(uchar type);
    void _setVideoQuality(uchar quality);
    void deviceIDChanged(QByteArray deviceID);
    void channelChanged(uchar channel);
    void decoderTypeChanged(uchar decoderType);
    void videoQualityChanged(uchar videoQuality);
    void supportedVideoQualitysChanged(QList<qint32> supportedVideoQualitys);
    void videoQualityNameChanged(QString videoQualityName);
    void supportedVideoQualityNamesChanged(QStringList supportedVideoQualityNames);
    void renderImage(QImage image);
    void deviceNameChanged(QString deviceName);
    void deviceOnlineChanged(bool deviceOnline);

public slots:
    void setDeviceID(const QByteArray &deviceID);
    void setChannel(uchar channel);
    void setDeviceName(const QString &deviceName);
    void setSupportedVideoQualitys(const QList<qint32> &qualities);
    void setSupportedVideoQualityNames(const QStringList &names);
    void setDecoderTypeOnly(uchar decoderType);
    // Requests.
    void setDecoderType(uchar decoderType);
    void setVideoQuality(uchar videoQuality);

protected slots:
    void onDecoderTypeChanged(VideoDecoderController::DecoderType type);
    void onCloudDeviceChanged();
    void onCloudDeviceCameraChanged();
    void onCloudDeviceVideoSupportedQualityChanged();
    void onCameraQualityChanged(uchar quality);
    void onRenderImage(QImage img);
    // Spelled so.
    void onRemarkChanegd();
    void onOnlineStatusChanged();

private:
    VELKLinkUser *user() const;
    void bindDevice();
    void bindCamera(VELKLinkCamera *camera);
    void unbindCamera();
    void refreshSupportedQualities(const VELKLinkCamera *camera);
    static QStringList qualityNames(const QList<qint32> &qualities);
    void storeQuality(uchar quality);
    void setDeviceOnline(bool online);
    static uchar normalisedQuality(int quality);

    QByteArray m_deviceID;
    uchar m_channel = 0;
    std::atomic<int> m_useCount{1};
    uchar m_videoQuality = QualityNone;
    uchar m_decoderType = 0;
    QList<qint32> m_supportedVideoQualitys;
    QStringList m_supportedVideoQualityNames;
    QPointer<VELKLinkTerminal> m_terminal;
    QPointer<VELKLinkCamera> m_camera;
    QList<QMetaObject::Connection> m_cameraConnections;
    QList<QMetaObject::Connection> m_backendConnections;
    VideoOutputBackend *m_backend = nullptr;
    QString m_deviceName;
    bool m_deviceOnline = false;
    QPointer<DeviceVideoProtocol> m_frameSource;
    QPointer<VELKLinkUser> m_user;
};
