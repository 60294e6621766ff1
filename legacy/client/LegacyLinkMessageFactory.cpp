/*
 * Builds message bodies, seals and opens frames, and passes received messages to a handler found
 * by message id. The base class runs the key exchange and holds the session keys; the TCP and UDP
 * classes add their own handlers and body layouts. A received message goes through open(), then
 * dispatch(), then its handler, which reads the fields and reports by signal or log. Protected
 * messages need keys first, from takeKeyExchangeAnswer() or setSessionKeys(); without them seal()
 * and open() refuse.
 */
#include "LegacyLinkMessageFactory.h"

#include "VELKOpenSSLInterface.h"

#include <QDataStream>
#include <QDateTime>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QtEndian>

namespace legacy {

namespace {
Q_LOGGING_CATEGORY(lcFactory, "Link.Client.Factory")
Q_LOGGING_CATEGORY(lcFactoryTcp, "Link.Client.Factory.Tcp")
Q_LOGGING_CATEGORY(lcFactoryUdp, "Link.Client.Factory.Udp")

QString hexId(quint16 id)
{
    return QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0'));
}

// Reads a body's fields in wire order; the first read past the end fails
// the whole reading (QDataStream's status is sticky).
class BodyReader
{
public:
    explicit BodyReader(const QByteArray &body) : in(body) {}

    quint8 u8() { return number<quint8>(); }
    quint16 u16() { return number<quint16>(); }
    quint32 u32() { return number<quint32>(); }
    QByteArray bytes(int size)
    {
        QByteArray out(size, Qt::Uninitialized);
        // readRawData() does not mark a short read in the stream's status, so it is set by hand;
        // otherwise ok() would still hold.
        if (in.readRawData(out.data(), size) != size) {
            in.setStatus(QDataStream::ReadPastEnd);
            return QByteArray();
        }
        return out;
    }
    // After a failed read u16() gives 0, so the text comes out empty and nothing large is
    // allocated. A good length is at most 65535.
    QByteArray text() { return bytes(u16()); }
    bool ok() const { return in.status() == QDataStream::Ok; }
    // Read whole and nothing left over.
    bool done() const { return ok() && in.atEnd(); }

private:
    template<typename T> T number()
    {
        T value = 0;
        in >> value;
        // The status stays bad after the first failure, so later fields read as 0 even if bytes
        // are left.
        return in.status() == QDataStream::Ok ? value : T(0);
    }

    QDataStream in;
};

void appendU16(QByteArray &out, quint16 value)
{
    // High byte first: 0x1234 becomes 12 34.
    out.append(char(value >> 8)).append(char(value & 0xFF));
}

template<typename T> void appendNumber(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, int(sizeof(T)));
}

const uchar *bytes(const QByteArray &a)
{
    return reinterpret_cast<const uchar *>(a.constData());
}

// This generation's flag word B is the frame's `flags`.
VELKLinkRecordCrypto::NonceWords nonceWords(const v1::VELKLinkMessage &message)
{
    // Sender and receiver must build the nonce from the same words, so a message needs its flags,
    // id and serial set before seal(). With GCM a nonce must not repeat under one key, so repeated
    // messages of one id need differing serials.
    return {message.flags, message.flagA, message.messageId, message.serial};
}

// A quality the enumeration knows, else VideoQualityError.
VELKLinkGlobal::LinkEnumVideoQuality videoQuality(quint8 value)
{
    const QMetaEnum qualities = QMetaEnum::fromType<VELKLinkGlobal::LinkEnumVideoQuality>();
    // For example 132 gives VideoQualityHD, while 5 has no key and gives VideoQualityError.
    return qualities.valueToKey(value) ? VELKLinkGlobal::LinkEnumVideoQuality(value)
                                       : VELKLinkGlobal::VideoQualityError;
}

} // namespace

// ---- Record layer -------------------------------------------------------------------------------

VELKLinkMessageFactory::VELKLinkMessageFactory(QObject *parent)
    : QObject(parent), clock(&QDateTime::currentMSecsSinceEpoch), openSSL(new VELKOpenSSLInterface(this))
{
    // A refused exchange names its reason with a TLS alert description.
    handlers.insert(KeyExchangeRefusal, [this](const v1::VELKLinkMessage &message) {
        // The fields around the description are read and dropped so that done() can check the
        // whole layout. A refusal is just logged; the keys and the awaited answer stay as they
        // are.
        BodyReader body(message.body);
        body.u32();
        body.u8();
        const quint8 description = body.u8();
        body.text();
        if (!body.done()) {
            badBody(message);
            return;
        }
        const QString text = VELKLinkGlobal::keyExchangeFailureText(description);
        qCWarning(category()).noquote()
            << "Key exchanged failed:" << (text.isEmpty() ? QString::number(description) : text);
    });
}

VELKLinkMessageFactory::~VELKLinkMessageFactory()
{
    keys.wipe();
}

const QLoggingCategory &VELKLinkMessageFactory::category() const
{
    return lcFactory();
}

QByteArray VELKLinkMessageFactory::text(const QByteArray &bytes)
{
    // Longer texts do not fit a frame anyway; the length word never wraps.
    const QByteArray cut = bytes.left(0xFFFF);
    QByteArray out;
    out.reserve(2 + cut.size());
    // The length word counts bytes, not characters: "abc" becomes 00 03 61 62 63.
    appendU16(out, quint16(cut.size()));
    return out.append(cut);
}

QByteArray VELKLinkMessageFactory::keyExchangeRequestBody(quint32 random, const QByteArray &keyShareExtension)
{
    static const QByteArray cipherSuites = QByteArray::fromHex("1301");
    static const QByteArray supportedGroups = QByteArray::fromHex("000a00020017");
    QByteArray body;
    appendNumber(body, random);
    appendU16(body, quint16(cipherSuites.size()));
    body.append(cipherSuites);
    // Covers both extensions: the 6 bytes of supportedGroups plus the key share. With a key share
    // of n bytes the whole body is 18 + n bytes.
    appendU16(body, quint16(supportedGroups.size() + keyShareExtension.size()));
    body.append(supportedGroups).append(keyShareExtension);
    appendU16(body, 0);
    return body;
}

QByteArray VELKLinkMessageFactory::keyExchangeRequest()
{
    // Keeps the low 32 bits of the clock's milliseconds: 1700000000000 becomes 3487918080. The UDP
    // class computes the delay from this number.
    const quint32 random = quint32(clock());
    // Replaces the number awaited so far, so an answer to an earlier request is refused from here
    // on.
    expectedRandom = random;
    return keyExchangeRequestBody(random, VELKLinkRecordCrypto::keyShareExtension(*openSSL, category()));
}

bool VELKLinkMessageFactory::takeKeyExchangeAnswer(const QByteArray &body)
{
    // Only the answer to the last request counts: an old one, replayed,
    // would bring back keys of an earlier exchange.
    if (!expectedRandom || body.size() < 4 || qFromBigEndian<quint32>(body.constData()) != *expectedRandom) {
        qCWarning(category()) << "Key exchanged failed: the answer does not belong to the last request";
        return false;
    }
    QString why;
    const auto result = VELKLinkRecordCrypto::processKeyExchangeAnswer(
        *openSSL, body, VELKLinkEditionControl::serverCertificate(), keys, why, category());
    if (result != VELKLinkRecordCrypto::AnswerResult::Accepted) {
        qCWarning(category()).noquote() << "Key exchanged failed:" << why;
        return false;
    }
    // Makes the answer count once: a second copy of it finds no awaited number and is refused. A
    // failed answer returns before this point, so the right one can still be accepted.
    expectedRandom.reset();
    // Set before the signal, so that a slot may seal a protected message at once.
    keysReady = true;
    emit keyExchangedSuccessfully();
    return true;
}

bool VELKLinkMessageFactory::setSessionKeys(const QByteArray &sendKey, const QByteArray &sendIv,
                                            const QByteArray &receiveKey, const QByteArray &receiveIv)
{
    VELKLinkRecordCrypto::SessionKeys installed{sendKey, sendIv, receiveKey, receiveIv};
    // Checked before the present keys are touched: an incomplete set returns false and leaves them
    // in use.
    if (!installed.complete()) {
        return false;
    }
    keys.wipe();
    keys = installed;
    keysReady = true;
    return true;
}

void VELKLinkMessageFactory::clearSessionKeys()
{
    keys.wipe();
    keys = {};
    keysReady = false;
    // An answer still on its way must not bring keys back after this, so it is no longer awaited.
    expectedRandom.reset();
}

// Returns the bytes to send, or an empty array when sealing was refused, which the caller must not
// treat as a frame. The message itself is not changed.
QByteArray VELKLinkMessageFactory::seal(const v1::VELKLinkMessage &message)
{
    // Without the protected flag the body travels as it is, so the flag must be set before this
    // call.
    if (!message.isProtected()) {
        return message.toBytes();
    }
    const auto refused = [&](const QString &why) {
        qCWarning(category()).noquote() << QStringLiteral("Encryption failed: %1; message %2 not sent")
                                               .arg(why, hexId(message.messageId));
        return QByteArray();
    };
    if (!keysReady) {
        return refused(QStringLiteral("no session keys yet"));
    }
    const int size = message.body.size();
    // GCM ciphertext is as long as the plaintext, and the tag comes after it: 20 bytes become 36.
    QByteArray sealedBody(size + TagBytes, Qt::Uninitialized);
    if (!VELKLinkRecordCrypto::sealBody(*openSSL, keys, nonceWords(message), bytes(message.body), size,
                                        reinterpret_cast<uchar *>(sealedBody.data()))) {
        return refused(openSSL->lastError());
    }
    // The copy keeps flags, id and serial, the words the nonce was built from; toBytes() then
    // computes the length for the longer body.
    v1::VELKLinkMessage sealed(message);
    sealed.body = sealedBody;
    return sealed.toBytes();
}

// Replaces the body with its plaintext and returns true, or returns false and leaves the message
// as it came.
bool VELKLinkMessageFactory::open(v1::VELKLinkMessage &message)
{
    if (!message.isProtected()) {
        if (message.messageId == KeyExchangeAnswer || message.messageId == KeyExchangeRefusal) {
            return true;
        }
        // Anyone on the path could clear the flag of a frame: only the key
        // exchange may travel in clear.
        qCWarning(category()).noquote()
            << QStringLiteral("Message %1 arrived unprotected; frame dropped").arg(hexId(message.messageId));
        return false;
    }
    const auto dropped = [&](const QString &why) {
        qCWarning(category()).noquote() << "Decrypting failed when extract message from raw data: " + why +
                                               QStringLiteral(" (message %1, serial %2); frame dropped")
                                                   .arg(hexId(message.messageId))
                                                   .arg(message.serial);
        return false;
    };
    if (!keysReady) {
        return dropped(QStringLiteral("no session keys yet"));
    }
    // A body of 40 bytes holds 24 of ciphertext and a tag of 16. Exactly 16 is valid and opens to
    // an empty body; fewer would give a negative size.
    const int cipherBytes = message.body.size() - TagBytes;
    if (cipherBytes < 0) {
        return dropped(QStringLiteral("body too short for its tag"));
    }
    QByteArray plain(cipherBytes, Qt::Uninitialized);
    if (!VELKLinkRecordCrypto::openBody(*openSSL, keys, nonceWords(message), bytes(message.body), cipherBytes,
                                        reinterpret_cast<uchar *>(plain.data()))) {
        return dropped(openSSL->lastError());
    }
    // Assigned after openBody() has succeeded, so that unchecked plaintext does not reach a
    // handler.
    message.body = plain;
    // Keeps the length in step with the shorter body; `crc` still belongs to the frame as it
    // travelled.
    message.length = quint16(message.length - TagBytes);
    return true;
}

// Takes the message by value because open() rewrites it in place. A frame that does not open has
// been logged and goes no further.
void VELKLinkMessageFactory::receive(v1::VELKLinkMessage message)
{
    if (open(message)) {
        dispatch(message);
    }
}

// Does no check of protection itself, so messages from the network must come through receive().
// False means that no handler knows the id; a handler that finds a bad body still gives true.
bool VELKLinkMessageFactory::dispatch(const v1::VELKLinkMessage &message)
{
    const auto handler = handlers.constFind(message.messageId);
    if (handler == handlers.constEnd()) {
        qCWarning(category()).noquote() << "Receiving an unknow message!" << hexId(message.messageId);
        return false;
    }
    (*handler)(message);
    return true;
}

void VELKLinkMessageFactory::badBody(const v1::VELKLinkMessage &message) const
{
    qCWarning(category()).noquote() << QStringLiteral(
                                           "Message %1 dropped: a body of %2 bytes does not hold its layout")
                                           .arg(hexId(message.messageId))
                                           .arg(message.body.size());
}

// ---- TCP ----------------------------------------------------------------------------------------

VELKLinkMessageFactoryTcp::VELKLinkMessageFactoryTcp(QObject *parent) : VELKLinkMessageFactory(parent)
{
    // The result is not needed here: success shows through keyExchangedSuccessfully(), failure in
    // the log.
    handlers.insert(KeyExchangeAnswer,
                    [this](const v1::VELKLinkMessage &message) { takeKeyExchangeAnswer(message.body); });
    // The answer to a login with a password or with the kept token.
    handlers.insert(LoginAnswer, [this](const v1::VELKLinkMessage &message) {
        BodyReader body(message.body);
        const quint8 result = body.u8();
        // Only the result byte is required at this point, so a refusal may leave out the tokens or
        // carry more bytes.
        if (!body.ok()) {
            badBody(message);
            // The code -1 lies outside the table and gives the unknown-error text, so whoever
            // waits for the login still hears that it failed.
            emit loginFailed(VELKLinkGlobal::loginFailureText(-1));
            return;
        }
        if (result != VELKLinkGlobal::LoginResultSucceed) {
            emit loginFailed(VELKLinkGlobal::loginFailureText(result));
            return;
        }
        const QByteArray auToken = body.text();
        const QByteArray exToken = body.text();
        // Both tokens must be whole before one is announced; a cut body counts as a failed login.
        if (!body.done()) {
            badBody(message);
            emit loginFailed(VELKLinkGlobal::loginFailureText(-1));
            return;
        }
        // The token and the UDP login request go out before the success signal, so with direct
        // connections they are handled by the time loginSuccessfully() arrives.
        emit auTokenChanged(auToken);
        emit pleaseUdpLogin(exToken, auToken);
        emit loginSuccessfully();
    });
    // A renamed device shows in the next list.
    handlers.insert(RenameDeviceAnswer, [this](const v1::VELKLinkMessage &message) {
        BodyReader body(message.body);
        const quint8 result = body.u8();
        const QByteArray cid = body.text();
        if (!body.done()) {
            badBody(message);
        } else if (result == 0) {
            // Asks for the list again instead of changing the local device.
            emit needToSendMessage(AfterLoginRequest);
        } else {
            qCWarning(category()).noquote() << QStringLiteral("Renaming device %1 failed, result %2")
                                                   .arg(QString::fromUtf8(cid))
                                                   .arg(result);
        }
    });
    handlers.insert(DeviceListAnswer, [this](const v1::VELKLinkMessage &message) {
        BodyReader body(message.body);
        QList<VELKLinkDeviceInformation> list;
        // The count bounds nothing: the loop ends with the bytes there are.
        for (quint16 count = body.u16(); body.ok() && count > 0; --count) {
            VELKLinkDeviceInformation device;
            device.cid = QString::fromUtf8(body.text());
            device.remark = QString::fromUtf8(body.text());
            device.brand = QString::fromUtf8(body.text());
            device.type = QString::fromUtf8(body.text());
            device.status = body.u8() != 0;
            list << device;
        }
        // Tested before _devices is touched, so a bad answer leaves the former list in place.
        if (!body.done()) {
            badBody(message);
            return;
        }
        for (VELKLinkDevice *old : qAsConst(_devices)) {
            // Deleted later, from the event loop, because slots and QML may still hold these
            // pointers while the signals below run.
            old->deleteLater();
        }
        _devices.clear();
        for (const VELKLinkDeviceInformation &information : qAsConst(list)) {
            // The factory is the parent, so devices not replaced earlier are deleted with it.
            _devices << new VELKLinkDevice(information, this);
        }
        for (VELKLinkDevice *device : qAsConst(_devices)) {
            // Sent after the list is complete, so a slot that looks at the other devices finds the
            // new ones.
            emit updateDevice(device);
        }
        emit devicesChanged();
    });
    handlers.insert(ChangeVideoQualityAnswer, [this](const v1::VELKLinkMessage &message) {
        BodyReader body(message.body);
        const quint8 result = body.u8();
        // The bytes are consumed in wire order, so these reads must not be rearranged. An unknown
        // quality becomes VideoQualityError and does not fail the message.
        const VELKLinkGlobal::LinkEnumVideoQuality quality = videoQuality(body.u8());
        const int channel = body.u8();
        const QByteArray cid = body.text();
        if (!body.done()) {
            badBody(message);
        } else if (result == 0) {
            // Both overloads go out, the one with the channel first; a receiver connected to both
            // is told twice.
            emit videoQualityChanged(cid, quality, channel);
            emit videoQualityChanged(cid, quality);
        } else {
            emit fail2ChangedVideoQuality(
                QString::fromUtf8(cid),
                QStringLiteral("Changing the video quality failed, result %1").arg(result));
        }
    });
}

const QLoggingCategory &VELKLinkMessageFactoryTcp::category() const
{
    return lcFactoryTcp();
}

QByteArray VELKLinkMessageFactoryTcp::loginBody(const QByteArray &applicationKey,
                                                VELKLinkGlobal::LinkEnumLoginType type,
                                                quint32 verificationCode, quint64 deviceId,
                                                const QString &account, const QString &password)
{
    // Pads a short key with zero bytes and cuts a long one. The field has no length word, so a
    // fixed width is what keeps the following fields in place.
    QByteArray body = applicationKey.leftJustified(ApplicationKeyBytes, '\0', true);
    body.append(char(type));
    // Written as 4 bytes and the device id as 8, following the parameter types; changing a type
    // would change the layout on the wire.
    appendNumber(body, verificationCode);
    appendNumber(body, deviceId);
    return body + text(account.toUtf8()) + text(password.toUtf8());
}

QByteArray VELKLinkMessageFactoryTcp::tokenLoginBody(const QByteArray &applicationKey, quint64 deviceId,
                                                     const QByteArray &token)
{
    // The same fixed-width key as in loginBody(), but followed directly by the device id and the
    // token.
    QByteArray body = applicationKey.leftJustified(ApplicationKeyBytes, '\0', true);
    appendNumber(body, deviceId);
    return body + text(token);
}

QByteArray VELKLinkMessageFactoryTcp::renameDeviceBody(const QString &cid, const QString &name)
{
    return text(cid.toUtf8()) + text(name.toUtf8());
}

QByteArray VELKLinkMessageFactoryTcp::changeVideoQualityBody(const QString &cid,
                                                             VELKLinkGlobal::LinkEnumVideoQuality quality)
{
    // The quality is one byte after the cid: "A1" with VideoQualityHD (132) gives 00 02 41 31 84.
    return text(cid.toUtf8()) + char(quint8(quality));
}

// ---- UDP ----------------------------------------------------------------------------------------

VELKLinkMessageFactoryUdp::VELKLinkMessageFactoryUdp(QObject *parent) : VELKLinkMessageFactory(parent)
{
    // On this link the exchange is the heartbeat too: its answer echoes the
    // request's random number, the clock's milliseconds when it was sent.
    handlers.insert(KeyExchangeAnswer, [this](const v1::VELKLinkMessage &message) {
        if (!takeKeyExchangeAnswer(message.body)) {
            return;
        }
        // Reading four bytes is allowed here because takeKeyExchangeAnswer() has accepted the
        // body, which it refuses when shorter.
        const quint32 sent = qFromBigEndian<quint32>(message.body.constData());
        emit serverIsOnline();
        // Subtracting in 32 bits stays right when the clock's low word wraps: sent at 0xFFFFFFF0
        // and answered at 0x00000010 gives 32 ms.
        emit updateDelayed(qlonglong(quint32(quint32(clock()) - sent)));
    });
    handlers.insert(LoginAnswer, [this](const v1::VELKLinkMessage &message) {
        BodyReader body(message.body);
        const quint8 result = body.u8();
        // The body is the result byte and nothing else, so one more byte makes the message bad,
        // also after a refusal.
        if (!body.done()) {
            badBody(message);
        } else if (result == VELKLinkGlobal::LoginResultSucceed) {
            emit loginSuccessfully();
        } else {
            qCWarning(category()).noquote()
                << "Udp login failed:" << VELKLinkGlobal::loginFailureText(result);
        }
    });
}

const QLoggingCategory &VELKLinkMessageFactoryUdp::category() const
{
    return lcFactoryUdp();
}

QByteArray VELKLinkMessageFactoryUdp::loginBody(const QByteArray &exToken, const QByteArray &auToken)
{
    // The order matches pleaseUdpLogin(exToken, auToken) of the TCP class; both are plain byte
    // fields, so a swap would not show here.
    return text(exToken) + text(auToken);
}

bool VELKLinkMessageFactoryUdp::mavlinkPayloadAccepted(int size)
{
    // Both limits are allowed: 8 and 280 pass, 7 and 281 are refused.
    if (size < VELKLinkGlobal::MavlinkBytesMinimum || size > VELKLinkGlobal::MavlinkBytesMaximum) {
        qCWarning(lcFactoryUdp)
            << "The length of mavlink data is error!(More than 280 bytes or less than 8 bytes), "
               "The data will be Ignored.";
        return false;
    }
    return true;
}

bool VELKLinkMessageFactoryUdp::videoPayloadAccepted(int size)
{
    // There is no lower limit: an empty payload passes, as does one of exactly 1400 bytes.
    if (size > VELKLinkGlobal::VideoBytesMaximum) {
        qCWarning(lcFactoryUdp)
            << "The length of video data is error!(More than 1400 bytes), The data will be Ignored.";
        return false;
    }
    return true;
}

} // namespace legacy
