#pragma once
// Data-transmission messages: a terminal's data relay (watch), camera video
// transmission, recording and automatic recording, the camera notices the
// cloud pushes, and the datagrams that carry the live streams (MAVLink both
// ways, camera video and mobile-network information from the terminal).
//
// Every body begins with the same 28 bytes (numbers big-endian):
//
//   0         8                    28
//   +---------+--------------------+- - - - - - - -
//   |timestamp| terminal CID (20)  | message fields
//   +---------+--------------------+- - - - - - - -
//
//   timestamp  ms since 1970-01-01 UTC; a request's 0 sends the current time
//
// TCP replies keep the 20 CID bytes as received; the datagram replies also
// offer them as text (cid(): Latin-1 up to the first zero byte). The reply
// classes do not compare the frame's id with their own: the caller picks the
// class by id.

#include "VELKLinkMessageBase.h"
#include "velkcloud_export.h"

#include <QByteArray>
#include <QString>

// ---- requests (TCP) ---------------------------------------------------------------

// watch (1): 1 starts, 0 stops the relay of the terminal's data to this client.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00C1 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00C1(QObject *parent = nullptr);
    quint64 timestamp = 0;
    QByteArray trmlCID; // written as given: pass the 20 CID bytes
    bool watch = false;

private:
    QByteArray bodyToBigEndianArray() override;
};

// channel (1) | record (1) | format (1) | quality (1) | condition (1):
// automatic recording of a camera channel.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00C2 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00C2(QObject *parent = nullptr);
    quint64 timestamp = 0;
    QByteArray trmlCID;
    uchar cameraChannel = 0;
    bool record = false;
    uchar recordingFormat = 0; // LinkEnumRecordingFormat
    uchar recordingQuality = 0;
    uchar recordingCondition = 0; // VELKLinkEnumRecordingCondition

private:
    QByteArray bodyToBigEndianArray() override;
};

// channel (1) | transport (1) | quality (1): start or stop a channel's video.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00C6 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00C6(QObject *parent = nullptr);
    quint64 timestamp = 0;
    QByteArray trmlCID;
    uchar cameraChannel = 0;
    bool transport = false;
    uchar videoQuality = 0; // VELKLinkEnumVideoQuality

private:
    QByteArray bodyToBigEndianArray() override;
};

// channel (1) | record (1) | format (1) | quality (1): start or stop recording.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00C7 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00C7(QObject *parent = nullptr);
    quint64 timestamp = 0;
    QByteArray trmlCID;
    uchar cameraChannel = 0;
    bool record = false;
    uchar recordingFormat = 0;
    uchar recordingQuality = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// ---- request (UDP) ------------------------------------------------------------------

// current time (8) | CID as Latin-1 (20) | n (2) | MAVLink bytes (n).
// The sender sets mavlinkDataBytes to the size of mavlinkData; both are
// written unchanged.
class VELKCLOUD_EXPORT VELKLinkUDPMessage0x00C0 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkUDPMessage0x00C0(QObject *parent = nullptr);
    QString trmlCID;
    ushort mavlinkDataBytes = 0;
    QByteArray mavlinkData;

    // The plain frame (with a fresh serial) that carries mavlinkData to the
    // device whose CID is trmlCID up to its first zero byte. Empty for data
    // outside MAVLinkDataMinLen to MAVLinkDataMaxLen bytes: the length word
    // is 16 bits and a terminal takes at most one MAVLink v2 frame's worth;
    // anything else would go out cut or be refused by the cloud without a
    // word. Any thread.
    static QByteArray frameFor(const QByteArray &trmlCID, const QByteArray &mavlinkData);

private:
    QByteArray bodyToBigEndianArray() override;
};

// ---- replies and notices (TCP) -------------------------------------------------------

// Exactly 30 bytes: watch (1) | result (1).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80C1 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID; // 20 raw bytes
        bool watch = false;
        uchar result = 0;
    };
    explicit VELKLinkTcpMessage0x80C1(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Exactly 34 bytes: channel | record | format | quality | condition | result.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80C2 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        uchar cameraChannel = 0;
        bool record = false;
        uchar recordingFormat = 0;
        uchar recordingQuality = 0;
        uchar recordingCondition = 0;
        uchar result = 0;
    };
    explicit VELKLinkTcpMessage0x80C2(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Exactly 32 bytes: channel | transport | quality | result.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80C6 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        uchar cameraChannel = 0;
        bool transport = false;
        uchar videoQuality = 0;
        uchar result = 0;
    };
    explicit VELKLinkTcpMessage0x80C6(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// 33 bytes or more: channel | record | format | quality | result, then from
// byte 33 the recording's duration (8) when the body is long enough to hold
// it (41 bytes or more; the cloud sends 33, 41 or 51). Nothing after byte 40
// is read. duration is 0 when absent.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80C7 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        uchar cameraChannel = 0;
        bool record = false;
        uchar recordingFormat = 0;
        uchar recordingQuality = 0;
        uchar result = 0;
        quint64 duration = 0;
    };
    explicit VELKLinkTcpMessage0x80C7(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Exactly 30 bytes: channel | quality. A channel's video quality changed.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80C8 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        uchar cameraChannel = 0;
        uchar videoQuality = 0;
    };
    explicit VELKLinkTcpMessage0x80C8(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Exactly 32 bytes: channel | format | quality | reason. Recording changed.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80C9 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        uchar cameraChannel = 0;
        uchar recordingFormat = 0;
        uchar recordingQuality = 0;
        uchar recordingChangedReason = 0; // VELKLinkEnumRecordingChangeReason
    };
    explicit VELKLinkTcpMessage0x80C9(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Exactly 30 bytes: channel | camera state (129 connected, 1..4 why not).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80CA : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        uchar cameraChannel = 0;
        uchar cameraState = 0;
    };
    explicit VELKLinkTcpMessage0x80CA(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// The second form of the camera state notice, same layout as 0x80CA.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80CB : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        uchar cameraChannel = 0;
        uchar cameraState = 0;
    };
    explicit VELKLinkTcpMessage0x80CB(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// ---- datagrams from the cloud --------------------------------------------------------

// n (2) | MAVLink bytes (n); the body is exactly 30 + n bytes.
class VELKCLOUD_EXPORT VELKLinkUdpMessage0x80C0 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID; // Latin-1 bytes of cid()
        ushort mavlinkDataBytes = 0;
        QByteArray mavlinkData;
    };
    explicit VELKLinkUdpMessage0x80C0(const QByteArray &frame, QObject *parent = nullptr);
    QString cid() const { return trmlCID; }
    QByteArray mavlinkData() const { return data; }
    ushort mavlinkDataBytes() const { return dataBytes; }
    quint64 timestamp() const { return time; }
    OutputParameters outputParameters() const;

private:
    quint64 time = 0;
    QString trmlCID;
    ushort dataBytes = 0;
    QByteArray data;
};

// channel (1) | format (1) | n (2) | video bytes (n); exactly 32 + n bytes.
// The video bytes are one RTP packet of the camera stream; format is the
// terminal's code of the stream, handed on unchanged.
class VELKCLOUD_EXPORT VELKLinkUdpMessage0x80C1 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID; // Latin-1 bytes of cid()
        uchar cameraChannel = 0;
        uchar format = 0;
        ushort videoDataBytes = 0;
        QByteArray videoData;
    };
    explicit VELKLinkUdpMessage0x80C1(const QByteArray &frame, QObject *parent = nullptr);
    QString cid() const { return trmlCID; }
    uchar cameraChannel() const { return channel; }
    uchar format() const { return videoFormat; }
    QByteArray videoData() const { return data; }
    ushort videoDataBytes() const { return dataBytes; }
    quint64 timestamp() const { return time; }
    OutputParameters outputParameters() const;

private:
    quint64 time = 0;
    QString trmlCID;
    uchar channel = 0;
    uchar videoFormat = 0;
    ushort dataBytes = 0;
    QByteArray data;
};

// Exactly 43 bytes, after the CID:
//
//   28    29      30    31    32      33   35   37   39       43
//   +-----+-------+-----+-----+-------+----+----+----+--------+
//   |port |network|roam |rssi |quality|mcc |mnc |lac | cellID |
//   +-----+-------+-----+-----+-------+----+----+----+--------+
//
// The codes of port, network type, rssi and quality are the terminal's.
class VELKCLOUD_EXPORT VELKLinkUdpMessage0x80C2 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID; // 20 raw bytes
        uchar port = 0;
        uchar networkType = 0;
        bool roamStatus = false;
        uchar rssi = 0;
        uchar quality = 0;
        ushort mcc = 0;
        ushort mnc = 0;
        ushort lac = 0;
        uint cellID = 0;
    };
    explicit VELKLinkUdpMessage0x80C2(const QByteArray &frame, QObject *parent = nullptr);
    QString cid() const { return trmlCID; }
    uchar port() const { return output.port; }
    uchar networkType() const { return output.networkType; }
    bool roamStatus() const { return output.roamStatus; }
    uchar rssi() const { return output.rssi; }
    uchar quality() const { return output.quality; }
    ushort mcc() const { return output.mcc; }
    ushort mnc() const { return output.mnc; }
    ushort lac() const { return output.lac; }
    uint cellID() const { return output.cellID; }
    quint64 timestamp() const { return output.timestamp; }
    OutputParameters outputParameters() const { return output; }

private:
    QString trmlCID;
    OutputParameters output;
};

// ---- error report (TCP) ----------------------------------------------------------------

// timestamp (8) | errorType (2) | errorCode (1) | n (1) | errorData (n);
// exactly 12 + n bytes. Nothing in the library sends or receives it.
class VELKCLOUD_EXPORT VELKLinkTcpMessageError : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint16 errorType = 0;
        uchar errorCode = 0;
        QByteArray errorData;
    };
    explicit VELKLinkTcpMessageError(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};
