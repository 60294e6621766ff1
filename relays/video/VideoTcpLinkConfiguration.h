#pragma once
// The settings of a video relay's TCP server (link type TypeTCPVideo): a TCP
// link configuration plus the encoder, which decides what every client of
// the server receives as MPEG-TS:
//
//   index  encoder name     the relay subscribes to          the server's interceptor
//   0      "H265-MPEG-TS"   the H.265 framer (frames with    TransmissibleFrameConverter,
//                           their 15-byte header)            then H265MPEGTSConverter
//   1      "H264-MPEG-TS"   the MPEG-TS framer (H.264        none: the framer's bytes
//                           already muxed)                   go out as they are
//
// With either encoder, every client begins at a key frame with the tables
// in front, and begins so again after its connection dropped bytes it did
// not read (the connection interceptor, MPEGTSJoinGate).
//
// The relay store keeps the encoder name under "encoder". The running link
// is a plain TCPLink. Equality is the TCP configuration's (address and
// port): two video TCP configurations that differ only in the encoder are
// the same endpoint.
#include "TcpLinkConfiguration.h"

#include <QStringList>

class VideoTcpLinkConfiguration : public TcpLinkConfiguration
{
    Q_OBJECT
    Q_PROPERTY(QStringList supportedEncoderList READ supportedEncoderList CONSTANT)
    Q_PROPERTY(QString encoderName READ encoderName NOTIFY encoderNameChanged)
    Q_PROPERTY(int currentEncoderIndex READ currentEncoderIndex WRITE setCurrentEncoderIndex NOTIFY
                   currentEncoderIndexChanged)
public:
    // Encoder 0, "H265-MPEG-TS"; each client gets an MPEGTSJoinGate.
    VideoTcpLinkConfiguration();
    // The TCP copy with other's encoder (and its server interceptor factory)
    // and the join gate for each client.
    VideoTcpLinkConfiguration(const VideoTcpLinkConfiguration &other);
    ~VideoTcpLinkConfiguration() override;

    // ["H265-MPEG-TS", "H264-MPEG-TS"], in index order.
    static QStringList supportedEncoderList();

    QString encoderName() const { return m_encoderName; }
    int currentEncoderIndex() const { return m_currentEncoderIndex; }

    // The TCP copy, then other's encoder when other is a video TCP configuration.
    void copyFrom(LinkConfiguration *other) override;
    // The hook of the encoder: how the relay subscribes for it.
    ConfigurationHook *hook() override;

    // "encoder": a name of the list, compared exactly; a missing key or any
    // other text is encoder 0.
    bool loadExtra(QSettings *settings, QString group) override;
    bool saveExtra(QSettings *settings, QString group) override;

signals:
    void encoderNameChanged(QString encoderName);
    void currentEncoderIndexChanged(int currentEncoderIndex);

public slots:
    // Nothing for the current index or one outside the list. Otherwise the
    // encoder and the server interceptor factory of that index (taken up at
    // the server's next start); currentEncoderIndexChanged, then
    // encoderNameChanged.
    void setCurrentEncoderIndex(int currentEncoderIndex);

private:
    QString m_encoderName;
    int m_currentEncoderIndex = -1;
};
