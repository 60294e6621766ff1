#pragma once
// Record layer of a link: seals outgoing plain frames, opens received ones,
// and runs the client side of the key schedule. Internal to the library;
// each link client owns one (VELKLinkMessageFactoryTcp or
// VELKLinkMessageFactoryUdp) and uses it from its own thread.
//
// Sealed frame of a protected message (id bit 0x0080, or flag word B bit
// 0x0002):
//
//   0     2      4    6      8      10     12              12+n      28+n  30+n  32+n
//   +-----+------+----+------+------+------+- - - - - - - -+---------+-----+-----+
//   |ident|length| id |serial|flag A|flag B| ciphertext (n)| tag (16)|check|0D 0A|
//   +-----+------+----+------+------+------+- - - - - - - -+---------+-----+-----+
//
//   length  32 + n: the whole sealed frame
//   check   CRC-16/XMODEM over bytes 2 .. 27+n (length word to end of tag)
//   nonce   IV of the direction, bytes 4-11 XORed with flag B, flag A, id and
//           serial (big-endian, in that order)
//
// The key-exchange messages 0x0010, 0x8010 and 0x8011 travel in clear; only
// their length and check words are written.

#include "VELKLinkRecordCrypto.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

class VELKOpenSSLInterface;

class VELKLinkMessageFactory : public QObject
{
    Q_OBJECT
public:
    static constexpr int TagBytes = VELKLinkRecordCrypto::TagBytes;
    // Body of a protected frame before encryption, in bytes.
    static constexpr int MaximumProtectedBody = 2048;
    static constexpr quint16 KeyShareExtensionType = 0x0033;
    static constexpr quint16 DeviceIdExtensionType = 0x0402;
    static constexpr quint16 GroupSecp256r1 = 0x0017;

    enum Direction
    {
        Sending,
        Receiving
    };

    // What became of a key-exchange answer.
    enum KeyExchangeResult
    {
        KeyExchangeAccepted,         // signature verified, new keys in place
        KeyExchangeBadSignature,     // signature missing or not the server's: keys untouched
        KeyExchangeNoCertificate,    // the trusted certificate could not be read: keys untouched
        KeyExchangeMalformed,        // body or extension list overruns itself: keys untouched
        KeyExchangeNoKeyShare,       // no usable 0x0033 key share: keys untouched
        KeyExchangeKeyScheduleFailed // ECDH or HKDF failed: keys untouched
    };
    Q_ENUM(KeyExchangeResult)

    explicit VELKLinkMessageFactory(QObject *parent = nullptr);
    ~VELKLinkMessageFactory() override;

    // The frame ready for the wire, or an empty array when it cannot be
    // sealed (protected frame before the first key schedule, body over 2048
    // bytes, cipher failure; each logged). The input is a plain frame as
    // toBigEndianArray() writes it; its length and check words are rewritten.
    QByteArray sealFrame(const QByteArray &frame);
    // The plain frame, its tag removed and its length word lowered by the tag
    // length; an empty array when a protected frame does not authenticate (or
    // arrives before the first key schedule, or is too short): such a frame is
    // dropped with a warning and must never be passed on.
    QByteArray openFrame(const QByteArray &frame);

    // A new key pair, and the 70-byte key share extension carrying its
    // public point: 00 33 | 00 42 | 00 17 | X (32) | Y (32).
    QByteArray keyShareExtension();
    // The 12-byte device identifier extension: 04 02 | 00 08 | id (8).
    QByteArray deviceIdExtension();
    // Checks the signature of a key-exchange answer body (already found valid
    // by its message class) against the trusted server certificate and, only
    // when it verifies, derives the link's keys from the server's key share.
    // Anything but KeyExchangeAccepted ends the exchange: the link client
    // must not treat the link as keyed, and retries as after a refusal.
    KeyExchangeResult processKeyExchangeAnswer(const QByteArray &answerBody);
    // Why the last processKeyExchangeAnswer() failed, for the client's log.
    QString keyExchangeError() const { return lastKeyExchangeError; }

    // True once a key schedule succeeded; protected frames are sealed and
    // opened only then.
    bool hasSessionKeys() const { return sessionKeysReady; }
    // Protected frames sealed and opened under the keys now in place (each
    // key schedule starts both at 0). A 16-bit serial repeats a nonce once a
    // direction has used its key for 65536 frames: the link must exchange
    // keys again before that, and a server may stop taking or sending frames
    // under a key earlier.
    quint32 framesSealedUnderKeys() const { return sealedUnderKeys; }
    quint32 framesOpenedUnderKeys() const { return openedUnderKeys; }
    // The stored device identifier, as the 0x0402 extension carries it.
    quint64 deviceId();

    // CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final
    // XOR ("123456789" gives 0x31C3).
    static quint16 checkWord(const char *data, int size);

    // Certificate whose public key verifies the server's answers; by default
    // the configured one (VELKLinkServerConfig::serverCertificate), else the
    // embedded ":/cer/velk-as-101-server.cer", on both links.
    void setServerCertificate(const QByteArray &der);

    // Installs keys directly, as the server's side of a link does in tests
    // (the client's receive key is its send key). Sizes 16, 12, 16, 12 bytes.
    bool setSessionKeys(const QByteArray &newSendKey, const QByteArray &newSendIv,
                        const QByteArray &newReceiveKey, const QByteArray &newReceiveIv);

    VELKOpenSSLInterface *openSSLInterface() const { return openSSL; }

protected:
    QByteArray buildNonce(quint16 flagWordB, quint16 flagWordA, quint16 messageId, quint16 serial,
                          Direction direction) const;
    static QByteArray keyDerivationInfo(const QByteArray &signature);

    // Category of the opening step; the derived layers name their link.
    virtual const QLoggingCategory &openingCategory() const;

private:
    QByteArray serverCertificate();

    VELKOpenSSLInterface *openSSL;
    VELKLinkRecordCrypto::SessionKeys keys;
    bool sessionKeysReady = false;
    quint32 sealedUnderKeys = 0;
    quint32 openedUnderKeys = 0;
    QByteArray certificateOverride;
    QString lastKeyExchangeError;
};
