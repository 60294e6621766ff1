#pragma once
// Key-exchange messages of both links: request 0x0010, answer 0x8010,
// refusal 0x8011. All three travel in clear.
//
// Request 0x0010 body:
//
//   0       4     6          6+c   8+c               8+c+E
//   +-------+-----+- - - - - +-----+- - - - - - - - -+-------+
//   |random |  c  | suites   |  E  |   extensions    | 00 00 |
//   +-------+-----+- - - - - +-----+- - - - - - - - -+-------+
//
//   TCP extensions: supported groups (6), key share (70): E = 76, body 88
//   UDP extensions: the same, exToken (04 01 00 14 token), device id (12):
//                   E = 112 with a 20-byte token, body 124
//
// Answer 0x8010 body: random (4) | suite (2) | L (2) | extensions (L) |
// S (2) | signature (S), exactly L+S+10 bytes; the signature (DER ECDSA,
// SHA-256) covers bytes 0 .. 7+L.
//
// Refusal 0x8011 body: random (4) | level (1) | description (1) | d (2) |
// data (d), exactly d+8 bytes; descriptions follow TLS alerts (40 handshake
// failure, 42 bad certificate, 71 insufficient security, 86 inappropriate
// fallback, 109 missing extension).
//
// Extensions are type (2) | length n (2) | value (n), big-endian.

#include "VELKLinkMessageBase.h"
#include "velkcloud_export.h"

#include <QByteArray>
#include <QList>
#include <QString>

class VELKCLOUD_EXPORT VELKLinkTcpMessage0x0010 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkTcpMessage0x0010(QObject *parent = nullptr);

    quint32 randomNumber = 0;
    QByteArray cipherSuites;             // 2 bytes per suite
    QByteArray supportedGroupsExtension; // a whole extension
    QByteArray keyShareExtension;        // a whole extension

private:
    QByteArray bodyToBigEndianArray() override;
};

class VELKCLOUD_EXPORT VELKLinkUdpMessage0x0010 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkUdpMessage0x0010(QObject *parent = nullptr);

    // 04 01 | 00 14 | exToken. The length word says 20 whatever the token's
    // size (the server's tokens are 20 bytes).
    QByteArray getExTokenExtension() const;

    quint32 randomNumber = 0;
    QByteArray cipherSuites;
    QByteArray supportedGroupsExtension;
    QByteArray keyShareExtension;
    QByteArray exToken; // the bare token
    QByteArray deviceIdExtension;

private:
    QByteArray bodyToBigEndianArray() override;
};

class VELKCLOUD_EXPORT VELKLinkTcpMessage0x8010 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    struct OutputParameters
    {
        quint32 randomNumber = 0;
        quint16 cipherSuite = 0;
        quint16 extensionsLength = 0;
        QByteArray extensions; // the L raw bytes
        quint16 signatureLength = 0;
        QByteArray signature;
    };
    // Which extensions were found and extracted; a faulty list shows here
    // only, never in isValid().
    struct KeyExchangeExtensionOptionFlag
    {
        bool hasSupportedGroups = false;
        bool hasKeyShare = false;
        bool hasExToken = false;
        bool hasDeviceId = false;
        bool hasStartFlag = false;
        bool extensionsValid = true;
        QString extensionsError = QStringLiteral("Unknow error");
    };
    // One record per known extension, type and length as received (0 when
    // absent). A value shorter than its fixed fields is not extracted.
    struct KeyExchangeExtensionOption0x000A
    {
        quint16 type = 0;
        quint16 length = 0;
        QList<quint16> groups;
    };
    struct KeyExchangeExtensionOption0x0033
    {
        quint16 type = 0;
        quint16 length = 0;
        quint16 group = 0;
        QByteArray x; // 32 bytes
        QByteArray y; // 32 bytes
    };
    struct KeyExchangeExtensionOption0x0401
    {
        quint16 type = 0;
        quint16 length = 0;
        QByteArray exToken;
    };
    struct KeyExchangeExtensionOption0x0402
    {
        quint16 type = 0;
        quint16 length = 0;
        quint64 deviceId = 0;
    };
    struct KeyExchangeExtensionOption0x0403
    {
        quint16 type = 0;
        quint16 length = 0;
        quint64 startFlag = 0;
    };

    explicit VELKLinkTcpMessage0x8010(const QByteArray &frame, QObject *parent = nullptr);

    OutputParameters outputParameters() const { return output; }
    KeyExchangeExtensionOptionFlag keyExchangeExtensionOptionFlag() const { return flags; }
    KeyExchangeExtensionOption0x000A extensionOption0x000A() const { return option0x000A; }
    KeyExchangeExtensionOption0x0033 extensionOption0x0033() const { return option0x0033; }
    KeyExchangeExtensionOption0x0401 extensionOption0x0401() const { return option0x0401; }
    KeyExchangeExtensionOption0x0402 extensionOption0x0402() const { return option0x0402; }
    KeyExchangeExtensionOption0x0403 extensionOption0x0403() const { return option0x0403; }

private:
    struct ExtensionRecord
    {
        quint16 type = 0;
        quint16 length = 0;
        QByteArray value;
    };

    void extractExtensionOptions(const QByteArray &extensions);
    void extractDataFromData();
    static bool isValidExtensionOptionType(quint16 type);

    OutputParameters output;
    KeyExchangeExtensionOptionFlag flags;
    KeyExchangeExtensionOption0x000A option0x000A;
    KeyExchangeExtensionOption0x0033 option0x0033;
    KeyExchangeExtensionOption0x0401 option0x0401;
    KeyExchangeExtensionOption0x0402 option0x0402;
    KeyExchangeExtensionOption0x0403 option0x0403;
    QList<ExtensionRecord> extensionList; // in arrival order
};

// The UDP answer is parsed for its layout only; the record layer reads its
// extensions itself.
class VELKCLOUD_EXPORT VELKLinkUdpMessage0x8010 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    explicit VELKLinkUdpMessage0x8010(const QByteArray &frame, QObject *parent = nullptr);

private:
    void extractExtensionList(const QByteArray &extensions);

    quint32 randomNumber = 0;
    quint16 cipherSuite = 0;
    quint16 extensionsLength = 0;
    QByteArray extensions;
    quint16 signatureLength = 0;
    QByteArray signature;
};

struct VELKLinkKeyExchangeRefusal
{
    quint32 randomNumber = 0;
    quint8 level = 0;
    quint8 description = 0;
    quint16 dataLength = 0;
    QByteArray data;
};

class VELKCLOUD_EXPORT VELKLinkTcpMessage0x8011 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    using OutputParameters = VELKLinkKeyExchangeRefusal;

    explicit VELKLinkTcpMessage0x8011(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};

class VELKCLOUD_EXPORT VELKLinkUdpMessage0x8011 : public VELKLinkMessageBase
{
    Q_OBJECT
public:
    using OutputParameters = VELKLinkKeyExchangeRefusal;

    explicit VELKLinkUdpMessage0x8011(const QByteArray &frame, QObject *parent = nullptr);
    OutputParameters outputParameters() const { return output; }

private:
    OutputParameters output;
};
