#pragma once
// The record layer and the message tables of the first-generation link.
//
// Bodies (numbers big-endian; a "text" is its length in 2 bytes followed by
// its UTF-8 bytes; the cid is a text):
//
//   0x0010  key exchange, both links, in clear; on UDP also the heartbeat
//           random (4) | 00 02 | 13 01 | E (2) | 00 0A 00 02 00 17 | key share (70) | 00 00
//   0x8010  its answer, in clear: random (4, echoed) | suite (2) | L (2) |
//           extensions (L) | S (2) | signature (S), signed by the server
//   0x8011  a refused exchange, in clear:
//           random (4) | level (1) | description (1) | d (2) | data (d)
//   0x0092  TCP login: application key (20) | login type (1) |
//           verification code (4) | device id (8) | account | password
//   0x0093  TCP automatic login: application key (20) | device id (8) | token
//           UDP login: exToken | auToken
//   0x8092  the answer to every login: result (1), 0 on success; on TCP a
//           success goes on with auToken | exToken
//   0x00A5  rename a device: cid | name;    0x80A5: result (1) | cid
//   0x00B2  the device list, after a login: empty
//   0x80B2  count (2) | count x (cid | remark | brand | type | online (1))
//   0x00C6  change the video quality: cid | quality (1)
//   0x80C6  result (1) | quality (1) | channel (1) | cid
//
// Every message but the key exchange travels protected (flag word B bit
// 0x0002): AES-128-GCM under the keys of the link's own exchange, the
// 16-byte tag after the ciphertext. A protected frame that does not
// authenticate, and any other message that arrives in clear, is dropped
// with a warning and never dispatched.

#include "LegacyLinkDevice.h"
#include "LegacyLinkGlobal.h"
#include "LegacyLinkMessage.h"
#include "VELKLinkRecordCrypto.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QLoggingCategory;
class VELKOpenSSLInterface;

namespace legacy {

// Received frames become signals: each message id has its handler in a
// table, an unknown id is logged and dropped.
class VELKLinkMessageFactory : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 KeyExchangeRequest = 0x0010;
    static constexpr quint16 KeyExchangeAnswer = 0x8010;
    static constexpr quint16 KeyExchangeRefusal = 0x8011;
    static constexpr quint16 LoginAnswer = 0x8092;
    static constexpr int TagBytes = VELKLinkRecordCrypto::TagBytes;

    explicit VELKLinkMessageFactory(QObject *parent = nullptr);
    ~VELKLinkMessageFactory() override;

    // A new key pair and the body of the key-exchange request that offers
    // it; its random number (the clock's milliseconds, low 32 bits) is the
    // one the answer must echo.
    QByteArray keyExchangeRequest();
    static QByteArray keyExchangeRequestBody(quint32 random, const QByteArray &keyShareExtension);

    // The frame ready for the wire; a protected one sealed. Empty (logged)
    // when it cannot be sealed: no keys yet, or a body over 2048 bytes.
    QByteArray seal(const v1::VELKLinkMessage &message);
    // Opens a protected frame in place (its body becomes the plain text, its
    // length loses the tag). False (logged) when the frame must be dropped.
    bool open(v1::VELKLinkMessage &message);
    // Opens one frame from the wire and hands it to its handler.
    void receive(v1::VELKLinkMessage message);
    // Hands one (open) frame to its handler; false (logged) for an unknown id.
    bool dispatch(const v1::VELKLinkMessage &message);

    bool hasSessionKeys() const { return keysReady; }
    // Forgets the keys (wiped) and any exchange under way: what they
    // protected belonged to a connection that is gone.
    void clearSessionKeys();
    // Installs keys directly, as the server's side of a link does (the
    // client's send key is its receive key). Sizes 16, 12, 16, 12 bytes.
    bool setSessionKeys(const QByteArray &sendKey, const QByteArray &sendIv, const QByteArray &receiveKey,
                        const QByteArray &receiveIv);
    VELKOpenSSLInterface *openSSLInterface() const { return openSSL; }
    // Milliseconds since the epoch; the random number of an exchange and the
    // delay of the UDP heartbeat come from it.
    void setClock(std::function<qint64()> clock) { this->clock = std::move(clock); }

    // A text field: its length (2 bytes) and its bytes.
    static QByteArray text(const QByteArray &bytes);

signals:
    void serverIsOnline();
    void keyExchangedSuccessfully();
    void updateDelayed(qlonglong ms);
    void loginFailed(QString errString);
    void loginSuccessfully();
    void updateDevice(legacy::VELKLinkDevice *dev);

protected:
    using Handler = std::function<void(const v1::VELKLinkMessage &)>;
    QHash<quint16, Handler> handlers;
    std::function<qint64()> clock;

    // Checks an answer 0x8010 against the last request and the server's
    // certificate and takes its keys; false (logged) leaves the keys as they
    // were.
    bool takeKeyExchangeAnswer(const QByteArray &body);
    // Warns of a body that does not hold its message's layout.
    void badBody(const v1::VELKLinkMessage &message) const;
    virtual const QLoggingCategory &category() const;

private:
    VELKOpenSSLInterface *openSSL;
    VELKLinkRecordCrypto::SessionKeys keys;
    bool keysReady = false;
    std::optional<quint32> expectedRandom;
};

class VELKLinkMessageFactoryTcp : public VELKLinkMessageFactory
{
    Q_OBJECT
public:
    static constexpr quint16 LoginRequest = 0x0092;
    static constexpr quint16 TokenLoginRequest = 0x0093;
    static constexpr quint16 RenameDeviceRequest = 0x00A5;
    static constexpr quint16 AfterLoginRequest = 0x00B2;
    static constexpr quint16 ChangeVideoQualityRequest = 0x00C6;
    static constexpr quint16 RenameDeviceAnswer = 0x80A5;
    static constexpr quint16 DeviceListAnswer = 0x80B2;
    static constexpr quint16 ChangeVideoQualityAnswer = 0x80C6;
    static constexpr int ApplicationKeyBytes = 20;

    explicit VELKLinkMessageFactoryTcp(QObject *parent = nullptr);

    static QByteArray loginBody(const QByteArray &applicationKey, VELKLinkGlobal::LinkEnumLoginType type,
                                quint32 verificationCode, quint64 deviceId, const QString &account,
                                const QString &password);
    static QByteArray tokenLoginBody(const QByteArray &applicationKey, quint64 deviceId,
                                     const QByteArray &token);
    static QByteArray renameDeviceBody(const QString &cid, const QString &name);
    static QByteArray changeVideoQualityBody(const QString &cid,
                                             VELKLinkGlobal::LinkEnumVideoQuality quality);

    // The devices of the last list; each stays valid until the next list.
    QList<VELKLinkDevice *> devices() const { return _devices; }

signals:
    void auTokenChanged(QByteArray token);
    void pleaseUdpLogin(QByteArray exToken, QByteArray auToken);
    void devicesChanged();
    void needToSendMessage(ushort mid);
    void accountRepeatLogined();
    void videoQualityChanged(QByteArray consoleID, legacy::VELKLinkGlobal::LinkEnumVideoQuality quality,
                             int channle);
    void videoQualityChanged(QByteArray consoleID, legacy::VELKLinkGlobal::LinkEnumVideoQuality quality);
    void applyVerificationCodeResultChanged(legacy::VELKLinkGlobal::LinkEnumApplyVerificationCodeResult type,
                                            QString info);
    void bindingConsoleSuccessfully();
    void bindingConsoleFailed(QString errInfo);
    void disbindingConsoleSuccessfully(QByteArray cid);
    void disbindingConsoleFailed(QByteArray cid, QString errInfo);
    void userInformationChanged(QString nickname, QString phoneNumber, QString emailAddress);
    void consoleOnlineStatusChanged(QByteArray cid, bool isOnline);
    void consoleOnlineStatusChanged(QByteArray cid);
    void changeBindingInfoResultChanged(uchar result, QString info);
    void signal4TipsInVideoError(QString errorInfo);
    void fail2ChangedVideoQuality(QString cid, QString text);

protected:
    const QLoggingCategory &category() const override;

private:
    QList<VELKLinkDevice *> _devices;
};

class VELKLinkMessageFactoryUdp : public VELKLinkMessageFactory
{
    Q_OBJECT
public:
    static constexpr quint16 LoginRequest = 0x0093;

    explicit VELKLinkMessageFactoryUdp(QObject *parent = nullptr);

    static QByteArray loginBody(const QByteArray &exToken, const QByteArray &auToken);

    // Payload sizes the link carries: MAVLink 8 to 280 bytes, video at most
    // 1400 bytes; others are dropped with a warning.
    static bool mavlinkPayloadAccepted(int size);
    static bool videoPayloadAccepted(int size);

signals:
    void deviceStatusChanged(QByteArray cid, bool isOnline);
    void deviceStatusChanged(QByteArray cid);
    void newMavlinkData(QByteArray cid, QByteArray data);
    void newVideoData(QByteArray cid, QByteArray data, int channel);
    void newVideoData(QByteArray cid, QByteArray data);
    void signal4DataTransmitFlag(QSet<QByteArray> deviced, bool flag);
    void signal4NoVideo(QSet<QByteArray> deviceId);

protected:
    const QLoggingCategory &category() const override;
};

} // namespace legacy
