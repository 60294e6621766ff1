/*
 * Turns plain frames into wire frames and back under one set of session keys, and obtains those
 * keys from the key exchange. The exchange starts with keyShareExtension() and ends in
 * processKeyExchangeAnswer(), which work on the same openSSL object and so belong in that order.
 * New keys, from there or from setSessionKeys(), restart both frame counters. Until then
 * sealFrame() and openFrame() handle clear frames only, which is how the exchange itself gets
 * through.
 */
#include "VELKLinkMessageFactory.h"

#include "VELKLinkDeviceIdentity.h"
#include "VELKLinkEditionControl.h"
#include "VELKLinkGlobal.h"
#include "VELKLinkMessageBase.h"
#include "VELKOpenSSLInterface.h"

#include <QFile>

#include <cstring>

using namespace VELKLinkBytes;
using VELKLinkRecordCrypto::nonceInto;

namespace {

Q_LOGGING_CATEGORY(lcMsgFactory, "Link.MsgFactory")

const uchar *bytes(const QByteArray &a)
{
    return reinterpret_cast<const uchar *>(a.constData());
}

// Either bit is enough. Id 0x80C0 has bit 0x0080 set and is protected whatever flag word B says;
// 0x8010 lacks it and travels in clear while flag word B is 0.
bool isProtected(quint16 messageId, quint16 flagWordB)
{
    return (flagWordB & 0x0002) || (messageId & 0x0080);
}

} // namespace

// As a child, the OpenSSL object is deleted with the factory and follows it when it moves to
// another thread.
VELKLinkMessageFactory::VELKLinkMessageFactory(QObject *parent)
    : QObject(parent), openSSL(new VELKOpenSSLInterface(this))
{
}

VELKLinkMessageFactory::~VELKLinkMessageFactory()
{
    // Wiped here because the destructor of a byte array frees its memory without clearing it.
    keys.wipe();
}

// Virtual so that a derived layer's warnings name its link. sealFrame() logs through it too, while
// the key exchange keeps to the base category.
const QLoggingCategory &VELKLinkMessageFactory::openingCategory() const
{
    return lcMsgFactory();
}

quint16 VELKLinkMessageFactory::checkWord(const char *data, int size)
{
    return VELKLinkRecordCrypto::checkWord(data, size);
}

QByteArray VELKLinkMessageFactory::buildNonce(quint16 flagWordB, quint16 flagWordA, quint16 messageId,
                                              quint16 serial, Direction direction) const
{
    const QByteArray &iv = direction == Sending ? keys.sendIv : keys.receiveIv;
    // Before the first keys the IV is empty, so the nonce is too. The size also has to match
    // because nonceInto() writes into a buffer of exactly that length.
    if (iv.size() != VELKOpenSSLInterface::NonceBytes) {
        return QByteArray();
    }
    QByteArray nonce(VELKOpenSSLInterface::NonceBytes, Qt::Uninitialized);
    nonceInto(reinterpret_cast<uchar *>(nonce.data()), iv, flagWordB, flagWordA, messageId, serial);
    return nonce;
}

QByteArray VELKLinkMessageFactory::sealFrame(const QByteArray &frame)
{
    const int size = frame.size();
    if (size < VELKLinkMessageBase::MinimumFrameSize) {
        qCWarning(openingCategory()) << "Encryption failed: a frame of" << size
                                     << "bytes has no header and trailer";
        return QByteArray();
    }
    const quint16 messageId = readU16(frame, 4);
    const quint16 serial = readU16(frame, 6);
    const quint16 flagWordA = readU16(frame, 8);
    const quint16 flagWordB = readU16(frame, 10);
    const int bodySize = size - VELKLinkMessageBase::MinimumFrameSize;
    const bool encrypt = isProtected(messageId, flagWordB);
    // A 20-byte body makes a plain frame of 36 bytes; sealed with its 16-byte tag it takes 52.
    const int sealedSize = size + (encrypt ? TagBytes : 0);
    if (sealedSize > 0xFFFF) {
        qCWarning(openingCategory()) << "Encryption failed: frame of" << sealedSize
                                     << "bytes does not fit the length word";
        return QByteArray();
    }

    // Left uninitialized because each byte is written below: header, body with any tag, check word
    // and end marker.
    QByteArray sealed(sealedSize, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(sealed.data());
    // The copied header still holds the plain frame's length word, which is replaced once the body
    // is in place.
    std::memcpy(out, frame.constData(), VELKLinkMessageBase::HeaderSize);
    if (encrypt) {
        if (!sessionKeysReady) {
            qCWarning(openingCategory()).noquote()
                << QStringLiteral("Encryption failed: no session keys yet, message 0x%1 not sent")
                       .arg(messageId, 4, 16, QLatin1Char('0'));
            return QByteArray();
        }
        if (!VELKLinkRecordCrypto::sealBody(*openSSL, keys, {flagWordB, flagWordA, messageId, serial},
                                            bytes(frame) + VELKLinkMessageBase::HeaderSize, bodySize,
                                            out + VELKLinkMessageBase::HeaderSize)) {
            qCWarning(openingCategory()) << "Encryption failed:" << openSSL->lastError();
            return QByteArray();
        }
        // Counted only after a successful seal. Clear frames use no nonce and so do not bring a
        // key renewal nearer.
        ++sealedUnderKeys;
    } else {
        std::memcpy(out + VELKLinkMessageBase::HeaderSize,
                    frame.constData() + VELKLinkMessageBase::HeaderSize, size_t(bodySize));
    }
    // The length must be final before the check word is computed over it. In a sealed frame of 52
    // bytes the check word covers the 46 bytes from 2 to 47 and goes to 48, the end marker to 50.
    writeU16(sealed, 2, quint16(sealedSize));
    // The check word covers the length word through the end of the (sealed)
    // body, not the protocol identifier and not the trailer.
    writeU16(sealed, sealedSize - 4, checkWord(sealed.constData() + 2, sealedSize - 6));
    writeU16(sealed, sealedSize - 2, VELKLinkMessageBase::EndMarker);
    return sealed;
}

QByteArray VELKLinkMessageFactory::openFrame(const QByteArray &frame)
{
    const int size = frame.size();
    if (size < VELKLinkMessageBase::MinimumFrameSize) {
        qCWarning(openingCategory()) << "Frame of" << size
                                     << "bytes dropped: shorter than header and trailer";
        return QByteArray();
    }
    const quint16 length = readU16(frame, 2);
    const quint16 messageId = readU16(frame, 4);
    const quint16 serial = readU16(frame, 6);
    const quint16 flagWordA = readU16(frame, 8);
    const quint16 flagWordB = readU16(frame, 10);
    // Clear frames pass unchanged and need no keys; otherwise the key-exchange answer could not
    // arrive before the first keys exist.
    if (!isProtected(messageId, flagWordB)) {
        return frame;
    }

    // Logs and yields the empty array, so each check can return its result directly. The arguments
    // are filled into the last literal only, so a percent sign in the reason is left alone.
    const auto dropped = [&](const QString &why) {
        qCWarning(openingCategory()).noquote()
            << "Decrypting failed when extract message from raw data: " + why +
                   QStringLiteral(" (message 0x%1, serial %2); frame dropped")
                       .arg(messageId, 4, 16, QLatin1Char('0'))
                       .arg(serial);
        return QByteArray();
    };
    // Bit 0x0002 of flag word B announces a protected body without a tag,
    // which can never be authenticated.
    if (flagWordB & 0x0002) {
        return dropped(QStringLiteral("no authentication tag"));
    }
    // Keeps the body size below from going negative. A frame of exactly 32 bytes passes, with an
    // empty body.
    if (size < VELKLinkMessageBase::MinimumFrameSize + TagBytes) {
        return dropped(QStringLiteral("frame too short for its tag"));
    }
    if (!sessionKeysReady) {
        return dropped(QStringLiteral("no session keys yet"));
    }
    const int bodySize = size - VELKLinkMessageBase::MinimumFrameSize - TagBytes;
    // The largest protected frame accepted is thus 2048 + 32 = 2080 bytes.
    if (bodySize > MaximumProtectedBody) {
        return dropped(QStringLiteral("解码字节长度超过最大缓存字节长度（最大缓存字节长度为2048）！"));
    }

    QByteArray opened(size - TagBytes, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(opened.data());
    const uchar *in = bytes(frame);
    std::memcpy(out, in, VELKLinkMessageBase::HeaderSize);
    // The nonce is built from these four header words, so a change to one of them on the way makes
    // the tag fail. On failure the output buffer is discarded, never returned.
    if (!VELKLinkRecordCrypto::openBody(*openSSL, keys, {flagWordB, flagWordA, messageId, serial},
                                        in + VELKLinkMessageBase::HeaderSize, bodySize,
                                        out + VELKLinkMessageBase::HeaderSize)) {
        return dropped(openSSL->lastError());
    }
    // The sender's check word (over the ciphertext) and the end marker go
    // on unchanged; the length word loses the tag.
    std::memcpy(out + size - TagBytes - 4, in + size - 4, 4);
    // Lowered from the frame's own length word, not from the real size, so a disagreement survives
    // for the parsing constructor to refuse: a 52-byte frame claiming 50 becomes 36 bytes claiming
    // 34.
    writeU16(opened, 2, quint16(length - TagBytes));
    // Reached only by authenticated frames, so dropped ones do not advance the count.
    ++openedUnderKeys;
    return opened;
}

QByteArray VELKLinkMessageFactory::keyShareExtension()
{
    return VELKLinkRecordCrypto::keyShareExtension(*openSSL, lcMsgFactory());
}

quint64 VELKLinkMessageFactory::deviceId()
{
    // The stored identifier; its fallbacks here are the processor-id command
    // and the current time only.
    return VELKLinkDeviceIdentity::deviceId(VELKLinkDeviceIdentity::Fallbacks::CommandAndTimeOnly,
                                            lcMsgFactory());
}

QByteArray VELKLinkMessageFactory::deviceIdExtension()
{
    QByteArray extension;
    extension.reserve(12);
    appendU16(extension, DeviceIdExtensionType);
    // The extension's length counts only the identifier, not the four bytes of type and length
    // before it.
    appendU16(extension, 8);
    appendU64(extension, deviceId());
    return extension;
}

bool VELKLinkMessageFactory::setSessionKeys(const QByteArray &newSendKey, const QByteArray &newSendIv,
                                            const QByteArray &newReceiveKey, const QByteArray &newReceiveIv)
{
    // All sizes are checked before anything is touched, so a refusal leaves the present keys and
    // counters in use.
    if (newSendKey.size() != VELKOpenSSLInterface::KeyBytes ||
        newReceiveKey.size() != VELKOpenSSLInterface::KeyBytes ||
        newSendIv.size() != VELKOpenSSLInterface::NonceBytes ||
        newReceiveIv.size() != VELKOpenSSLInterface::NonceBytes) {
        return false;
    }
    keys.wipe();
    keys = {newSendKey, newSendIv, newReceiveKey, newReceiveIv};
    sessionKeysReady = true;
    sealedUnderKeys = 0;
    openedUnderKeys = 0;
    return true;
}

void VELKLinkMessageFactory::setServerCertificate(const QByteArray &der)
{
    // An empty array removes the override, and the configured or embedded certificate applies
    // again.
    certificateOverride = der;
}

// The first source that is not empty wins: override, configuration, file. Nothing is cached, so a
// changed setting takes effect at the next key exchange.
QByteArray VELKLinkMessageFactory::serverCertificate()
{
    if (!certificateOverride.isEmpty()) {
        return certificateOverride;
    }
    const QByteArray configured = VELKLinkGlobal::serverConfig().serverCertificate;
    if (!configured.isEmpty()) {
        return configured;
    }
    // Both links check against the TCP server's certificate.
    QFile file(VELKLinkGlobal::serverCertificatePath(VELKLinkEditionControl::ServerTypeTcp));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcMsgFactory) << file.errorString() << file.fileName();
        return QByteArray();
    }
    return file.readAll();
}

VELKLinkMessageFactory::KeyExchangeResult
VELKLinkMessageFactory::processKeyExchangeAnswer(const QByteArray &answerBody)
{
    using VELKLinkRecordCrypto::AnswerResult;
    // The keys are handed over by reference and replaced only when the answer is accepted; a
    // failed renewal leaves the link with its earlier keys, ready flag and counts.
    const AnswerResult result = VELKLinkRecordCrypto::processKeyExchangeAnswer(
        *openSSL, answerBody, serverCertificate(), keys, lastKeyExchangeError, lcMsgFactory());
    if (result != AnswerResult::Accepted) {
        qCWarning(lcMsgFactory).noquote() << "Key exchange answer refused:" << lastKeyExchangeError;
    }
    // Without a default label the compiler can warn when a new result is not handled; a value that
    // matches no case ends as a failure, never as accepted.
    switch (result) {
    case AnswerResult::Accepted:
        sessionKeysReady = true;
        sealedUnderKeys = 0;
        openedUnderKeys = 0;
        return KeyExchangeAccepted;
    case AnswerResult::BadSignature:
        return KeyExchangeBadSignature;
    case AnswerResult::NoCertificate:
        return KeyExchangeNoCertificate;
    case AnswerResult::Malformed:
        return KeyExchangeMalformed;
    case AnswerResult::NoKeyShare:
        return KeyExchangeNoKeyShare;
    case AnswerResult::KeyScheduleFailed:
        break;
    }
    return KeyExchangeKeyScheduleFailed;
}

QByteArray VELKLinkMessageFactory::keyDerivationInfo(const QByteArray &signature)
{
    return VELKLinkRecordCrypto::keyDerivationInfo(signature);
}
