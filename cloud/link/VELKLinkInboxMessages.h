#pragma once
// Inbox messages on the TCP link: unread count (0x00E0/0x80E0), mark one read
// (0x00E1/0x80E1), mark all read (0x00E2, answered by the general response
// 0x8081), pages of the received list (0x00E3/0x80E3) and of the sent list
// (0x00E4/0x80E4), one message's content (0x00E5/0x80E5) and the push of a
// new message (0x80E6). Every one travels encrypted (id bit 0x0080).
//
// Every body begins with an 8-byte timestamp (ms since 1970-01-01 UTC,
// big-endian); a request's `timestamp` of 0 sends the current time. A list
// query's `messageType` is 0 for every type or one content type
// 0x0101..0x010B; `compare` is 1 for later than `queryTimestamp`, 2 for
// earlier.

#include "VELKLinkDataStruct.h"
#include "VELKLinkMessageBase.h"
#include "velkcloud_export.h"

#include <QByteArray>
#include <QList>

// timestamp (8)
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00E0 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00E0(QObject *parent = nullptr);
    quint64 timestamp = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) | messageID (8) | messageType (2)
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00E1 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00E1(QObject *parent = nullptr);
    quint64 timestamp = 0;
    quint64 messageID = 0;
    quint16 messageType = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8)
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00E2 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00E2(QObject *parent = nullptr);
    quint64 timestamp = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) | messageType (2) | queryTimestamp (8) | compare (1)
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00E3 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00E3(QObject *parent = nullptr);
    quint64 timestamp = 0;
    quint16 messageType = 0;
    quint64 queryTimestamp = 0;
    quint8 compare = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) | messageType (2) | messageTeamCID (n, as given: a 20-byte
// team CID with a content type, nothing with type 0) | queryTimestamp (8) |
// compare (1)
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00E4 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00E4(QObject *parent = nullptr);
    quint64 timestamp = 0;
    quint16 messageType = 0;
    QByteArray messageTeamCID;
    quint64 queryTimestamp = 0;
    quint8 compare = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// timestamp (8) | messageID (8) | messageType (2)
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x00E5 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x00E5(QObject *parent = nullptr);
    quint64 timestamp = 0;
    quint64 messageID = 0;
    quint16 messageType = 0;

private:
    QByteArray bodyToBigEndianArray() override;
};

// Exactly 10 bytes: timestamp (8) | unReadMessageCount (2).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80E0 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint16 unReadMessageCount = 0;
    };
    explicit VELKLinkTcpMessage0x80E0(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80E0() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// Exactly 19 bytes: timestamp (8) | messageID (8) | messageType (2) | read (1).
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80E1 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint64 messageID = 0;
        quint16 messageType = 0;
        bool read = false;
    };
    explicit VELKLinkTcpMessage0x80E1(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80E1() override;
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

// A page of the received list:
//
//   timestamp (8) | messageType (2) | queryTimestamp (8): where the next page
//   continues | count (1) | listLength (2) | list (listLength)
//
// list: entries of 20 bytes, timestamp (8) | messageID (8) | messageType (2) |
// priority (1) | read (1). `count` is the server's statement and is not
// compared with the entries.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80E3 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint16 messageType = 0;
        quint64 queryTimestamp = 0;
        quint8 count = 0;
        quint16 listLength = 0;
        QByteArray list;
        QList<VELKLinkDataStruct::MessageBase> messages;
    };
    explicit VELKLinkTcpMessage0x80E3(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80E3() override;
    OutputParameters outputParameters() const { return output; }

private:
    void extractInfoFromData(QByteArray list);
    OutputParameters output;
};

// A page of the sent list:
//
//   timestamp (8) | messageType (2) | team CID (20, only with a content type) |
//   queryTimestamp (8) | count (1) | listLength (2) | list (listLength)
//
// The list is kept as raw bytes.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80E4 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint16 messageType = 0;
        QByteArray messageTeamCID;
        quint64 queryTimestamp = 0;
        quint8 count = 0;
        quint16 listLength = 0;
        QByteArray list;
        VELKLinkDataStruct::MessageContent0x0101 messageContent0x0101;
        VELKLinkDataStruct::MessageContent0x0102 messageContent0x0102;
        VELKLinkDataStruct::MessageContent0x0103 messageContent0x0103;
        VELKLinkDataStruct::MessageContent0x0104 messageContent0x0104;
        VELKLinkDataStruct::MessageContent0x0105 messageContent0x0105;
        VELKLinkDataStruct::MessageContent0x0106 messageContent0x0106;
        VELKLinkDataStruct::MessageContent0x0107 messageContent0x0107;
        VELKLinkDataStruct::MessageContent0x0108 messageContent0x0108;
        VELKLinkDataStruct::MessageContent0x0109 messageContent0x0109;
        VELKLinkDataStruct::MessageContent0x010a messageContent0x010a;
        VELKLinkDataStruct::MessageContent0x010b messageContent0x010b;
    };
    explicit VELKLinkTcpMessage0x80E4(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80E4() override;
    OutputParameters outputParameters() const { return output; }
    // Reads the fields from queryTimestamp on; offset is 20 when the team CID
    // is present, else 0.
    void handleRecieveContent(unsigned offset);

private:
    OutputParameters output;
};

// The content of one message:
//
//   timestamp (8) | messageID (8) | messageType (2) | result (1: 130 found,
//   1 not found, 0 error) | extraTimestamp (8) | extraFlag (1) | extraByte (1)
//   | contentLength (2) | content (contentLength)
//
// Only the record of the message's own type is filled from the content.
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80E5 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint64 messageID = 0;
        quint16 messageType = 0;
        quint8 result = 0;
        quint64 extraTimestamp = 0;
        bool extraFlag = false;
        quint8 extraByte = 0;
        quint16 contentLength = 0;
        QByteArray content;
        VELKLinkDataStruct::MessageContent0x0101 messageContent0x0101;
        VELKLinkDataStruct::MessageContent0x0102 messageContent0x0102;
        VELKLinkDataStruct::MessageContent0x0103 messageContent0x0103;
        VELKLinkDataStruct::MessageContent0x0104 messageContent0x0104;
        VELKLinkDataStruct::MessageContent0x0105 messageContent0x0105;
        VELKLinkDataStruct::MessageContent0x0106 messageContent0x0106;
        VELKLinkDataStruct::MessageContent0x0107 messageContent0x0107;
        VELKLinkDataStruct::MessageContent0x0108 messageContent0x0108;
        VELKLinkDataStruct::MessageContent0x0109 messageContent0x0109;
        VELKLinkDataStruct::MessageContent0x010a messageContent0x010a;
        VELKLinkDataStruct::MessageContent0x010b messageContent0x010b;
    };
    explicit VELKLinkTcpMessage0x80E5(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80E5() override;
    OutputParameters outputParameters() const { return output; }

private:
    void extractMessageContent();
    void extractMessageContent0x0001(QByteArray content);
    void extractMessageContent0x0002(QByteArray content);
    void extractMessageContent0x0003(QByteArray content);
    void extractMessageContent0x0004(QByteArray content);
    void extractMessageContent0x0005(QByteArray content);
    void extractMessageContent0x0006(QByteArray content);
    void extractMessageContent0x0007(QByteArray content);
    void extractMessageContent0x0008(QByteArray content);
    void extractMessageContent0x0009(QByteArray content);
    void extractMessageContent0x000a(QByteArray content);
    void extractMessageContent0x000b(QByteArray content);
    OutputParameters output;
};

// A new message pushed by the server:
//
//   timestamp (8): the message's own | messageID (8) | messageType (2) |
//   messagePriority (1) | contentLength (2) | content (contentLength)
class VELKCLOUD_EXPORT VELKLinkTcpMessage0x80E6 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint64 timestamp = 0;
        quint64 messageID = 0;
        quint16 messageType = 0;
        quint8 messagePriority = 0;
        quint16 contentLength = 0;
        QByteArray content;
        VELKLinkDataStruct::MessageContent0x0101 messageContent0x0101;
        VELKLinkDataStruct::MessageContent0x0102 messageContent0x0102;
        VELKLinkDataStruct::MessageContent0x0103 messageContent0x0103;
        VELKLinkDataStruct::MessageContent0x0104 messageContent0x0104;
        VELKLinkDataStruct::MessageContent0x0105 messageContent0x0105;
        VELKLinkDataStruct::MessageContent0x0106 messageContent0x0106;
        VELKLinkDataStruct::MessageContent0x0107 messageContent0x0107;
        VELKLinkDataStruct::MessageContent0x0108 messageContent0x0108;
        VELKLinkDataStruct::MessageContent0x0109 messageContent0x0109;
        VELKLinkDataStruct::MessageContent0x010a messageContent0x010a;
        VELKLinkDataStruct::MessageContent0x010b messageContent0x010b;
    };
    explicit VELKLinkTcpMessage0x80E6(const QByteArray &frame, QObject *parent = nullptr);
    ~VELKLinkTcpMessage0x80E6() override;
    OutputParameters outputParameters() const { return output; }

private:
    void extractMessageContent();
    void extractMessageContent0x0001(QByteArray content);
    void extractMessageContent0x0002(QByteArray content);
    void extractMessageContent0x0003(QByteArray content);
    void extractMessageContent0x0004(QByteArray content);
    void extractMessageContent0x0005(QByteArray content);
    void extractMessageContent0x0006(QByteArray content);
    void extractMessageContent0x0007(QByteArray content);
    void extractMessageContent0x0008(QByteArray content);
    void extractMessageContent0x0009(QByteArray content);
    void extractMessageContent0x000a(QByteArray content);
    void extractMessageContent0x000b(QByteArray content);
    OutputParameters output;
};
