#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantList>

class Remover;
class RemoverInformation;
class VELKLinkUser;

// The earlier relay manager: relay rows kept in the SQL table `remover`,
// forwarded over UDP by two forwarder threads (data and video). The
// program never constructs it (the QML singleton "RemoverManager" of
// "PX.Managers" is null); only its two protocol lists are read, by the
// transmit settings.
class RemoverManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList dataRemoversInfo READ dataRemoversInfo NOTIFY dataRemoversInfoChanged)
    Q_PROPERTY(QVariantList videoRemoversInfo READ videoRemoversInfo NOTIFY videoRemoversInfoChanged)
public:
    // The protocols each transmit type offers. They need no manager: the
    // transmit settings ask them without one.
    static QStringList dataTransmitProtocols() { return {QStringLiteral("UDP")}; }
    static QStringList videoTransmitProtocols() { return {QStringLiteral("UDP-RTP")}; }

    // The SQL connection the rows live in; it is never opened in the
    // program, so every statement fails with a warning.
    static const char *const ConnectionName;

    explicit RemoverManager(VELKLinkUser *user, QObject *parent = nullptr);
    ~RemoverManager() override;

    QVariantList dataRemoversInfo() const;
    QVariantList videoRemoversInfo() const;
    QList<RemoverInformation *> rows(int type) const;

    // Checks ip and port, stores the row for the signed-in user unless an
    // equal row exists, and lists it (rows of online devices first).
    Q_INVOKABLE bool addRemover(const QString &protocol, const QString &ip, const QString &port, QString note,
                                const QString &deviceCid, int type, int videoQuality, uchar channel);
    Q_INVOKABLE bool updateRemover(int index, int type, const QString &protocol, const QString &ip,
                                   const QString &port, const QString &note, const QString &deviceCid,
                                   uchar channel);
    Q_INVOKABLE void deleteRemoverByIndex(int index, int type);
    Q_INVOKABLE void setRemoverEnable(RemoverInformation *info);
    Q_INVOKABLE void videoClose(QByteArray cid, uchar channel);
    Q_INVOKABLE void setRemoverPort(ushort port, int type);
    Q_INVOKABLE void close();

signals:
    void setVideoRemoverUdpPort(ushort port);
    void setDataRemoverUdpPort(ushort port);
    void dataRemoversInfoChanged();
    void videoRemoversInfoChanged();
    void editTrasmitSetting(bool success);
    void tramsmitData(RemoverInformation *info, QByteArray data, QString type);
    void tramsmitVideo(RemoverInformation *info, QByteArray data, QString type);
    void sameTransmitContent(uint index, int type, QString message);
    void errorIp(int type, QString message);
    void cameraOffLine(bool offLineFlag);
    void videoRemoverPortChanged(bool success, ushort port);
    void dataRemoverPortChanged(bool success, ushort port);

public slots:
    void handleMavlinkData(QByteArray cid, QByteArray data);
    void handleVideoData(QByteArray cid, uchar channel, QByteArray data);
    void dataEnabledChanged(QByteArray cid, bool enabled);
    void removerUDPPortChanged(bool success, ushort port);
    void videoQualityChanged(RemoverInformation *info, int quality);
    void videoDeviceOnlineStatusChanged(QByteArray cid, bool online);
    void dataDeviceOnlineStatusChanged(QByteArray cid, bool online);

private:
    QString userCid() const;
    void list(RemoverInformation *row);
    void emitRowsChanged(int type);

    VELKLinkUser *_user;
    QThread _dataThread;
    QThread _videoThread;
    Remover *_dataRemover;
    Remover *_videoRemover;
    QList<RemoverInformation *> _dataRows;
    QList<RemoverInformation *> _videoRows;
};
