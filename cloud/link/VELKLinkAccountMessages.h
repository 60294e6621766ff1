#pragma once
// Account and terminal messages: password, nickname and account binding
// changes (0x00A0, 0x00A1, 0x00A6, 0x00A7, answered by the general response
// 0x8081), terminal binding, unbinding and remarks (0x00A2/0x80A2,
// 0x00A4/0x80A4, 0x00A5/0x80A5), and the queries of the user's information
// and of the terminals: count, list pages, detail, cameras, qualities,
// recording, SD card, online state and IMEIs (0x00B0..0x00BC / 0x80B0..0x80BC).
//
// Every body begins with an 8-byte timestamp (ms since 1970-01-01 UTC,
// big-endian); a request's `timestamp` of 0 sends the current time. CIDs are
// 20 bytes. Items are type (1) | length (1) | value. Bytes that pad a
// fixed-width field beyond its text are zero unless the layout says spaces.

#include "VELKLinkMessageBase.h"
#include "velkcloud_export.h"

#include <QByteArray>
#include <QList>
#include <QString>

// ---- requests -----------------------------------------------------------------------

// timestamp (8) | old length (1) | old password (16) | new length (1) |
// new password (16); Latin-1, lengths before the cut to 16.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00A0 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00A0(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00A0() override;
    quint64 timestamp = 0;
    QString oldPassword;
    QString newPassword;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) | items length (2) | 01 | n | nickname (UTF-8, n bytes);
// an empty nickname is sent as "empty".
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00A1 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00A1(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00A1() override;
    quint64 timestamp = 0;
    QString nickname;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) | terminal CID (20) | bindingType (1: user, 2: team) | team CID as given.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00A2 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00A2(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00A2() override;
    quint64 timestamp = 0;
    QByteArray trmlCID;
    quint8 bindingType = 0;
    QByteArray teamCID;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) | terminal CID (20) | bindingType (1) | team CID (20, type 2 only).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00A4 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00A4(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00A4() override;
    quint64 timestamp = 0;
    QByteArray trmlCID;
    quint8 bindingType = 0;
    QByteArray teamCID;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) | terminal CID (20, Latin-1) | items length (2) | 04 | n | remark (UTF-8).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00A5 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00A5(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00A5() override;
    quint64 timestamp = 0;
    QString trmlCID;
    QString remark;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Bind (0x00A6) or unbind (0x00A7) a phone number or e-mail address:
//   timestamp (8) | accountType (1: phone, 2: e-mail when newInfo has "@") |
//   area 86 (2) | phone length (1) | phone (11) | e-mail length (1) |
//   e-mail (48) | captcha (4)
// The field not used is filled with spaces and has length 0.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00A6 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00A6(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00A6() override;
    quint64 timestamp = 0;
    QString newInfo;
    quint32 captcha = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00A7 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00A7(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00A7() override;
    quint64 timestamp = 0;
    QString newInfo;
    quint32 captcha = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) only.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00B0 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00B0(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00B0() override;
    quint64 timestamp = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) | bindingType (1) | team CID as given (empty for type 1).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00B1 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00B1(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00B1() override;
    quint64 timestamp = 0;
    quint8 bindingType = 0;
    QByteArray teamCID;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) | value (4) | flag (1); the library never sends it.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00B2 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00B2(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00B2() override;
    quint64 timestamp = 0;
    quint32 value = 0;
    quint8 flag = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// 0x00B3 video quality, 0x00B4 recording, 0x00BB camera:
// timestamp (8) | terminal CID as given | channel (1).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00B3 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00B3(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00B3() override;
    quint64 timestamp = 0;
    QByteArray trmlCID;
    quint8 cameraChannel = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00B4 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00B4(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00B4() override;
    quint64 timestamp = 0;
    QByteArray trmlCID;
    quint8 cameraChannel = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00BB : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00BB(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00BB() override;
    quint64 timestamp = 0;
    QByteArray trmlCID;
    quint8 cameraChannel = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// 0x00B6 SD card, 0x00B7 online state: timestamp (8) | terminal CID as given.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00B6 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00B6(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00B6() override;
    quint64 timestamp = 0;
    QByteArray trmlCID;

private:
    QByteArray bodyToBigEndianArray() override;
};

class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00B7 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00B7(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00B7() override;
    quint64 timestamp = 0;
    QByteArray trmlCID;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) | bindingType (1) | team CID as given | queryOffset (2).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00B8 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00B8(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00B8() override;
    quint64 timestamp = 0;
    quint8 bindingType = 0;
    QByteArray teamCID;
    quint16 queryOffset = 0; // index of the first record of the page

private:
    QByteArray bodyToBigEndianArray() override;
};

// 0x00B9 detail, 0x00BC IMEIs: timestamp (8) | terminal CID (UTF-8, as given).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00B9 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00B9(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00B9() override;
    quint64 timestamp = 0;
    QString trmlCID;

private:
    QByteArray bodyToBigEndianArray() override;
};

class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00BC : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00BC(QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x00BC() override;
    quint64 timestamp = 0;
    QString trmlCID;

private:
    QByteArray bodyToBigEndianArray() override;
};

// ---- replies ------------------------------------------------------------------------

// Bind reply: timestamp (8) | terminal CID (20) | bindingType (1) |
// team CID (20, type 2) | ... | result (the last byte).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80A2 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        quint8 bindingType = 0;
        QByteArray teamCID;
        quint8 result = 0; // VELKLinkEnumBindDeviceResult; 129 and above: success
    };
    explicit VELKLinkTcpMessage0x80A2(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80A2() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Unbind reply: timestamp (8) | terminal CID (20) | bindingType (1) |
// [team CID (20) when type 2] | result (1).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80A4 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        quint8 bindingType = 0;
        QByteArray teamCID;
        quint8 result = 0; // VELKLinkEnumDisbindDeviceResult; 129 and above: success
    };
    explicit VELKLinkTcpMessage0x80A4(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80A4() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Remark reply, exactly 29 bytes: timestamp (8) | terminal CID (20) | result
// (1; only 1 is success).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80A5 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        bool result = false;
    };
    explicit VELKLinkTcpMessage0x80A5(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80A5() override;
    OutputParameters outputParameters() const { return output; }
    quint64 timestamp() const { return output.timestamp; }
    QByteArray cid() const { return output.trmlCID; }
    bool result() const { return output.result; }

private:
    OutputParameters output;
};

// User information: timestamp (8) | items length n (2) | items (n):
// 1 nickname (UTF-8), 2 phone (2 unknown bytes | length | digits),
// 3 e-mail (UTF-8), 4 user CID, 5/6/7 terminal / created / joined team counts (u16).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80B0 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QString nickname;
        QString userCID;
        QString phoneNumber;
        QString emailAddress;
        quint16 numberOfTrml = 0;
        quint16 numberOfCreatedTeam = 0;
        quint16 numberOfJoinedTeam = 0;
    };
    struct Item
    {
        quint8 type = 0;
        QByteArray value;
    };
    explicit VELKLinkTcpMessage0x80B0(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80B0() override;
    OutputParameters outputParameters() const { return output; }

private:
    const Item *firstItem(quint8 type) const;
    QString extractNickname() const;
    QString extractUserCID() const;
    QString extractPhoneNumber() const;
    QString extractEmailAddress() const;
    quint16 extractCount(quint8 type) const;
    quint16 extractNumberOfTrml() const;
    quint16 extractNumberOfCreatedTeam() const;
    quint16 extractNumberOfJoinedTeam() const;

    QList<Item> items;
    OutputParameters output;
};

// Terminal count: timestamp (8) | bindingType (1) | [team CID (20)] | count (2).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80B1 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint8 bindingType = 0;
        QByteArray teamCID;
        quint16 numberOfTrml = 0;
    };
    explicit VELKLinkTcpMessage0x80B1(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80B1() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Device information list: timestamp (8) | list length n (2) | records:
// CID (20) | items length m (2) | items (m): 2 brand, 3 type, 4 remark, 5 online.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80B2 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct VELKDevice
    {
        QString cid;
        QString brand;
        QString type;
        QString remark;
        bool onlineState = false;
    };
    explicit VELKLinkTcpMessage0x80B2(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80B2() override;
    quint64 timestamp() const { return _timestamp; }
    quint16 infoListBytes() const { return _infoListBytes; }
    QByteArray infoList() const { return _infoList; }
    QList<VELKDevice> devices() const { return _devices; }

private:
    VELKDevice extractDeviceInfo(QByteArray record, bool *ok);

    quint64 _timestamp = 0;
    quint16 _infoListBytes = 0;
    QByteArray _infoList;
    QList<VELKDevice> _devices;
};

// Video quality, exactly 31 bytes: timestamp | CID | channel | result | quality.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80B3 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        quint8 cameraChannel = 0;
        quint8 result = 0; // 129: success
        quint8 videoQuality = 0;
    };
    explicit VELKLinkTcpMessage0x80B3(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80B3() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Recording settings, exactly 40 bytes: timestamp | CID | channel | result |
// format | quality | extra value (8).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80B4 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QString trmlCID; // Latin-1
        quint8 cameraChannel = 0;
        quint8 result = 0; // 129: success
        quint8 recordingFormat = 0;
        quint8 recordingQuality = 0;
        quint64 extraValue = 0;
    };
    explicit VELKLinkTcpMessage0x80B4(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80B4() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// SD card, exactly 44 bytes: timestamp | CID | capacity (8) | remaining (8), bytes.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80B6 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        quint64 sdCardCapacity = 0;
        quint64 sdCardRemaining = 0;
    };
    explicit VELKLinkTcpMessage0x80B6(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80B6() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Online state, exactly 29 bytes: timestamp | CID | status (128 and above: online).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80B7 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        quint8 onlineStatus = 0;
    };
    explicit VELKLinkTcpMessage0x80B7(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80B7() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// List page: timestamp (8) | bindingType (1) | [team CID (20)] |
// queryOffset (2) | list length n (2) | records (n bytes): CID (20) | k |
// remark (k, UTF-8). A body that ends before the list length is a page
// without records.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80B8 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct TrmlBaseInfo
    {
        QByteArray trmlCID;
        quint8 remarkLength = 0;
        QString remark;
    };
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint8 bindingType = 0;
        QByteArray teamCID;
        quint16 queryOffset = 0;
        quint16 listLength = 0;
        QByteArray list;
    };
    explicit VELKLinkTcpMessage0x80B8(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80B8() override;
    OutputParameters outputParameters() const { return output; }
    QList<TrmlBaseInfo> trmlBaseInfoList() const { return records; }

private:
    void extractTrmlBaseInfo(QByteArray list);

    OutputParameters output;
    QList<TrmlBaseInfo> records;
};

// Terminal detail: timestamp (8) | CID (20) | options length n (2) | items (n):
// 2 brand, 3 model, 4 remark, 5 number of camera channels.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80B9 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        quint16 optionLength = 0;
        QByteArray options;
        QString brand;
        QString model;
        QString remark;
        quint8 numOfChannel = 0;
    };
    explicit VELKLinkTcpMessage0x80B9(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80B9() override;
    OutputParameters outputParameters() const { return output; }

private:
    void extractTrmlDetail(QByteArray options);

    OutputParameters output;
};

// One camera: timestamp (8) | CID (20) | channel | state | nv | video
// qualities (nv) | nr | recording qualities (nr).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80BB : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        quint8 cameraChannel = 0;
        quint8 cameraState = 0;
        QList<int> supportedVideoQuality;
        QList<int> supportedRecordingQuality;
    };
    explicit VELKLinkTcpMessage0x80BB(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80BB() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// IMEIs: timestamp (8) | CID (20) | list length n (2) | records of 9 bytes:
// 1 unknown byte | IMEI (8).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80BC : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        QByteArray trmlCID;
        quint16 listLength = 0;
        QByteArray list;
        QList<quint64> imeis;
    };
    explicit VELKLinkTcpMessage0x80BC(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80BC() override;
    OutputParameters outputParameters() const { return output; }

private:
    void extractIMEIInfo(QByteArray list);

    OutputParameters output;
};
