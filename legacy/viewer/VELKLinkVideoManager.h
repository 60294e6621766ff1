#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>

// When an earlier frame was received and decoded (meta type "TimeData").
struct TimeData
{
    qint64 received = 0;
    qint64 decoded = 0;
};
Q_DECLARE_METATYPE(TimeData)

// The earlier cloud video chain's entry (QML singleton "LinkVideoManager"
// of "PX.Managers"): one depacketising processor per device and camera
// channel. Processors come only with earlier viewers, which nothing
// creates, so every packet it is fed is dropped.
class VELKLinkVideoManager : public QObject
{
    Q_OBJECT
public:
    explicit VELKLinkVideoManager(QObject *parent = nullptr);

    static void registerMetaTypes();
    // The key of a device camera channel: the CID followed by the channel.
    static QString key(const QByteArray &trmlCID, int channel);

    // Packets taken so far, and dropped because no processor wanted them.
    quint64 receivedPackets() const;
    quint64 droppedPackets() const;

    void changeDecodingWay(QByteArray consoleID, bool hardware, int channel);

signals:
    void imageChanged(QByteArray consoleID, QImage image, int channel, qlonglong ts);
    void decoderWayChanged(QByteArray consoleID, int way, int channel);

public slots:
    void videoDataReceived(QByteArray trmlCID, uchar cameraChannel, uchar videoFormat, QByteArray videoData,
                           qulonglong timestamp);

private:
    struct Processor
    {
        QObject *object = nullptr;
        int uses = 0;
    };
    mutable QMutex _mutex;
    QHash<QString, Processor> _processors;
    quint64 _received = 0;
    quint64 _dropped = 0;
};
