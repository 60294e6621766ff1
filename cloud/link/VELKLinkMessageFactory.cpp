#include "VELKLinkMessageFactory.h"

#include "VELKLinkDeviceIdentity.h"
#include "VELKLinkEditionControl.h"
#include "VELKLinkGlobal.h"
#include "VELKLinkMessageBase.h"
#include "VELKOpenSSLInterface.h"

#include <QFile>

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELK_CRC_CLMUL 1
#endif

using namespace VELKLinkBytes;

namespace {

Q_LOGGING_CATEGORY(lcMsgFactory, "Link.MsgFactory")

// CRC-16/XMODEM, eight tables for eight bytes per step ("slicing by 8"):
// crcTable[0] is the classic byte table, crcTable[k][i] is crcTable[0][i]
// shifted through k further zero bytes. Built at compile time, so both link
// threads may use it from the first frame on.
using CrcTables = std::array<std::array<quint16, 256>, 8>;

constexpr CrcTables makeCrcTables()
{
    CrcTables t{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        }
        t[0][i] = crc;
    }
    for (int k = 1; k < 8; ++k) {
        for (int i = 0; i < 256; ++i) {
            const quint16 prev = t[k - 1][i];
            t[k][i] = quint16((prev << 8) ^ t[0][prev >> 8]);
        }
    }
    return t;
}

constexpr CrcTables crcTables = makeCrcTables();
static_assert(crcTables[0][1] == 0x1021, "CRC table");

quint16 checkWordTable(quint16 crc, const uchar *p, int size)
{
    // Eight bytes per step: the current CRC folds into the first two.
    while (size >= 8) {
        crc = quint16(crcTables[7][(crc >> 8) ^ p[0]] ^ crcTables[6][(crc & 0xFF) ^ p[1]] ^
                      crcTables[5][p[2]] ^ crcTables[4][p[3]] ^ crcTables[3][p[4]] ^ crcTables[2][p[5]] ^
                      crcTables[1][p[6]] ^ crcTables[0][p[7]]);
        p += 8;
        size -= 8;
    }
    while (size-- > 0) {
        crc = quint16((crc << 8) ^ crcTables[0][(crc >> 8) ^ *p++]);
    }
    return crc;
}

#ifdef VELK_CRC_CLMUL
// x^n mod P(x), P = x^16 + x^12 + x^5 + 1.
constexpr quint64 xPowerModP(int n)
{
    quint32 r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) {
            r ^= 0x11021;
        }
    }
    return r;
}

// The CRC of a message depends only on the message's residue modulo P, so
// long input is folded with carry-less multiplication into one 128-bit value
// congruent to it, whose 16 bytes (and the tail) then go through the table.
// A block X followed by n bits of further data counts as
// X_hi * (x^(n+64) mod P) + X_lo * (x^n mod P).
#define VELK_CRC_TARGET __attribute__((target("pclmul,ssse3")))

// 16 bytes as a 128-bit number, the first byte most significant.
VELK_CRC_TARGET inline __m128i loadBigEndian(const uchar *at)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), reverse);
}

VELK_CRC_TARGET inline __m128i fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

VELK_CRC_TARGET quint16 checkWordClmul(const uchar *p, int size)
{
    const auto load = loadBigEndian;
    const __m128i by512 = _mm_set_epi64x(qint64(xPowerModP(576)), qint64(xPowerModP(512)));
    const __m128i by128 = _mm_set_epi64x(qint64(xPowerModP(192)), qint64(xPowerModP(128)));

    __m128i x0 = load(p), x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    size -= 64;
    while (size >= 64) {
        x0 = _mm_xor_si128(fold(x0, by512), load(p));
        x1 = _mm_xor_si128(fold(x1, by512), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, by512), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, by512), load(p + 48));
        p += 64;
        size -= 64;
    }
    x1 = _mm_xor_si128(fold(x0, by128), x1);
    x2 = _mm_xor_si128(fold(x1, by128), x2);
    x3 = _mm_xor_si128(fold(x2, by128), x3);
    while (size >= 16) {
        x3 = _mm_xor_si128(fold(x3, by128), load(p));
        p += 16;
        size -= 16;
    }
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    alignas(16) uchar folded[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(folded), _mm_shuffle_epi8(x3, reverse));
    return checkWordTable(checkWordTable(0, folded, 16), p, size);
}

const bool clmulAvailable = [] {
    __builtin_cpu_init(); // this runs among the static initialisers
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}();
#endif

const uchar *bytes(const QByteArray &a)
{
    return reinterpret_cast<const uchar *>(a.constData());
}

bool isProtected(quint16 messageId, quint16 flagWordB)
{
    return (flagWordB & 0x0002) || (messageId & 0x0080);
}

// The nonce of one frame: the direction's IV with bytes 4-11 XORed with
// flag B, flag A, message id and serial, big-endian.
//
// The serial is the process-wide 16-bit counter; after 65535 frames it comes
// round again, and a frame with the same id, flags and serial under the same
// keys reuses a nonce (a TCP link kept up for a long time, a busy UDP
// uplink). The peer builds nonces the same way, so this is kept as it is.
void nonceInto(uchar *nonce, const QByteArray &iv, quint16 flagWordB, quint16 flagWordA, quint16 messageId,
               quint16 serial)
{
    std::memcpy(nonce, iv.constData(), VELKOpenSSLInterface::NonceBytes);
    const quint16 words[4] = {flagWordB, flagWordA, messageId, serial};
    for (int i = 0; i < 4; ++i) {
        nonce[4 + 2 * i] ^= uchar(words[i] >> 8);
        nonce[5 + 2 * i] ^= uchar(words[i] & 0xFF);
    }
}

} // namespace

VELKLinkMessageFactory::VELKLinkMessageFactory(QObject *parent)
    : QObject(parent), openSSL(new VELKOpenSSLInterface(this))
{
}

VELKLinkMessageFactory::~VELKLinkMessageFactory()
{
    for (QByteArray *secret : {&sendKey, &sendIv, &receiveKey, &receiveIv}) {
        secret->fill('\0');
    }
}

const QLoggingCategory &VELKLinkMessageFactory::openingCategory() const
{
    return lcMsgFactory();
}

quint16 VELKLinkMessageFactory::checkWord(const char *data, int size)
{
    const auto *p = reinterpret_cast<const uchar *>(data);
#ifdef VELK_CRC_CLMUL
    if (size >= 64 && clmulAvailable) {
        return checkWordClmul(p, size);
    }
#endif
    return checkWordTable(0, p, size);
}

QByteArray VELKLinkMessageFactory::buildNonce(quint16 flagWordB, quint16 flagWordA, quint16 messageId,
                                              quint16 serial, Direction direction) const
{
    const QByteArray &iv = direction == Sending ? sendIv : receiveIv;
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
    const int sealedSize = size + (encrypt ? TagBytes : 0);
    if (sealedSize > 0xFFFF) {
        qCWarning(openingCategory()) << "Encryption failed: frame of" << sealedSize
                                     << "bytes does not fit the length word";
        return QByteArray();
    }

    QByteArray sealed(sealedSize, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(sealed.data());
    std::memcpy(out, frame.constData(), VELKLinkMessageBase::HeaderSize);
    if (encrypt) {
        if (!sessionKeysReady) {
            qCWarning(openingCategory()).noquote()
                << QStringLiteral("Encryption failed: no session keys yet, message 0x%1 not sent")
                       .arg(messageId, 4, 16, QLatin1Char('0'));
            return QByteArray();
        }
        uchar nonce[VELKOpenSSLInterface::NonceBytes];
        nonceInto(nonce, sendIv, flagWordB, flagWordA, messageId, serial);
        if (!openSSL->aes128GcmEncrypt(bytes(frame) + VELKLinkMessageBase::HeaderSize, bodySize,
                                       out + VELKLinkMessageBase::HeaderSize,
                                       out + VELKLinkMessageBase::HeaderSize + bodySize, bytes(sendKey),
                                       nonce)) {
            qCWarning(openingCategory()) << "Encryption failed:" << openSSL->lastError();
            return QByteArray();
        }
        ++sealedUnderKeys;
    } else {
        std::memcpy(out + VELKLinkMessageBase::HeaderSize,
                    frame.constData() + VELKLinkMessageBase::HeaderSize, size_t(bodySize));
    }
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
    if (!isProtected(messageId, flagWordB)) {
        return frame;
    }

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
    if (size < VELKLinkMessageBase::MinimumFrameSize + TagBytes) {
        return dropped(QStringLiteral("frame too short for its tag"));
    }
    if (!sessionKeysReady) {
        return dropped(QStringLiteral("no session keys yet"));
    }
    const int bodySize = size - VELKLinkMessageBase::MinimumFrameSize - TagBytes;
    if (bodySize > MaximumProtectedBody) {
        return dropped(QStringLiteral("解码字节长度超过最大缓存字节长度（最大缓存字节长度为2048）！"));
    }

    QByteArray opened(size - TagBytes, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(opened.data());
    const uchar *in = bytes(frame);
    std::memcpy(out, in, VELKLinkMessageBase::HeaderSize);
    uchar nonce[VELKOpenSSLInterface::NonceBytes];
    nonceInto(nonce, receiveIv, flagWordB, flagWordA, messageId, serial);
    if (!openSSL->aes128GcmDecrypt(
            in + VELKLinkMessageBase::HeaderSize, bodySize, out + VELKLinkMessageBase::HeaderSize,
            in + VELKLinkMessageBase::HeaderSize + bodySize, TagBytes, bytes(receiveKey), nonce)) {
        return dropped(openSSL->lastError());
    }
    // The sender's check word (over the ciphertext) and the end marker go
    // on unchanged; the length word loses the tag.
    std::memcpy(out + size - TagBytes - 4, in + size - 4, 4);
    writeU16(opened, 2, quint16(length - TagBytes));
    ++openedUnderKeys;
    return opened;
}

QByteArray VELKLinkMessageFactory::keyShareExtension()
{
    QByteArray x;
    QByteArray y;
    if (!openSSL->generateKeyPair(x, y)) {
        qCWarning(lcMsgFactory) << "Can not generate password parameter!" << openSSL->lastError();
        // An all-zero point is no point of the curve: the server refuses the
        // exchange, and the link retries.
        x = QByteArray(VELKOpenSSLInterface::CoordinateBytes, '\0');
        y = x;
    }
    QByteArray extension;
    extension.reserve(70);
    appendU16(extension, KeyShareExtensionType);
    appendU16(extension, 66);
    appendU16(extension, GroupSecp256r1);
    extension.append(x).append(y);
    return extension;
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
    appendU16(extension, 8);
    appendU64(extension, deviceId());
    return extension;
}

bool VELKLinkMessageFactory::setSessionKeys(const QByteArray &newSendKey, const QByteArray &newSendIv,
                                            const QByteArray &newReceiveKey, const QByteArray &newReceiveIv)
{
    if (newSendKey.size() != VELKOpenSSLInterface::KeyBytes ||
        newReceiveKey.size() != VELKOpenSSLInterface::KeyBytes ||
        newSendIv.size() != VELKOpenSSLInterface::NonceBytes ||
        newReceiveIv.size() != VELKOpenSSLInterface::NonceBytes) {
        return false;
    }
    sendKey = newSendKey;
    sendIv = newSendIv;
    receiveKey = newReceiveKey;
    receiveIv = newReceiveIv;
    sessionKeysReady = true;
    sealedUnderKeys = 0;
    openedUnderKeys = 0;
    return true;
}

void VELKLinkMessageFactory::setServerCertificate(const QByteArray &der)
{
    certificateOverride = der;
}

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
    // Answer body:
    //   0       4       6     8            8+L     10+L
    //   +-------+-------+-----+- - - - - - +-------+- - - - - - - -+
    //   |random |suite  |  L  | extensions |   S   | signature (S) |
    //   +-------+-------+-----+- - - - - - +-------+- - - - - - - -+
    // The signature (DER ECDSA, SHA-256) covers bytes 0 .. 7+L.
    const auto refuse = [this](KeyExchangeResult result, const QString &why) {
        lastKeyExchangeError = why;
        qCWarning(lcMsgFactory).noquote() << "Key exchange answer refused:" << why;
        return result;
    };
    const int size = answerBody.size();
    if (size < 10) {
        return refuse(KeyExchangeMalformed, QStringLiteral("answer body of %1 bytes").arg(size));
    }
    const int extensionsLength = readU16(answerBody, 6);
    if (size < extensionsLength + 10) {
        return refuse(KeyExchangeMalformed,
                      QStringLiteral("extension length %1 overruns the body").arg(extensionsLength));
    }
    const int signatureLength = readU16(answerBody, 8 + extensionsLength);
    if (size != extensionsLength + signatureLength + 10) {
        return refuse(KeyExchangeMalformed,
                      QStringLiteral("signature length %1 does not fit the body").arg(signatureLength));
    }
    const QByteArray signedData = answerBody.left(8 + extensionsLength);
    const QByteArray signature = answerBody.mid(10 + extensionsLength, signatureLength);

    const QByteArray certificate = serverCertificate();
    if (certificate.isEmpty()) {
        return refuse(KeyExchangeNoCertificate, QStringLiteral("the server certificate cannot be read"));
    }
    QString signatureError;
    if (!openSSL->verifySignature(signedData, signature, certificate, signatureError)) {
        return refuse(KeyExchangeBadSignature, signatureError);
    }

    // Extensions: type (2) | length n (2) | value (n), big-endian. A list
    // that overruns itself ends where its last whole record ends.
    bool derived = false;
    bool sawKeyShare = false;
    int offset = 8;
    const int end = 8 + extensionsLength;
    while (offset + 4 <= end) {
        const quint16 type = readU16(answerBody, offset);
        const int valueLength = readU16(answerBody, offset + 2);
        if (offset + 4 + valueLength > end) {
            break;
        }
        if (type == KeyShareExtensionType) {
            sawKeyShare = true;
            // The last key share that yields keys determines them.
            if (deriveSessionKeys(answerBody.mid(offset, 4 + valueLength), signature)) {
                derived = true;
            }
        }
        offset += 4 + valueLength;
    }
    if (!sawKeyShare) {
        return refuse(KeyExchangeNoKeyShare, QStringLiteral("no key share in the answer"));
    }
    if (!derived) {
        return refuse(KeyExchangeKeyScheduleFailed, QStringLiteral("no keys from the server's key share"));
    }
    lastKeyExchangeError.clear();
    return KeyExchangeAccepted;
}

QByteArray VELKLinkMessageFactory::keyDerivationInfo(const QByteArray &signature)
{
    // 00 38 (output length 56) | "AES_128_GCM_SHA256" | signature as received
    QByteArray info;
    info.reserve(20 + signature.size());
    appendU16(info, 56);
    info.append("AES_128_GCM_SHA256");
    info.append(signature);
    return info;
}

bool VELKLinkMessageFactory::deriveSessionKeys(const QByteArray &keyShareExtension,
                                               const QByteArray &signature)
{
    // 00 33 | length | group (2) | X (32) | Y (32)
    if (keyShareExtension.size() < 70) {
        qCWarning(lcMsgFactory) << "Key share of" << keyShareExtension.size() << "bytes is too short";
        return false;
    }
    const QByteArray x = keyShareExtension.mid(6, 32);
    const QByteArray y = keyShareExtension.mid(38, 32);
    QByteArray secret = openSSL->ecdhSharedSecret(x, y);
    if (secret.isEmpty()) {
        qCWarning(lcMsgFactory) << "ECDH failed:" << openSSL->lastError();
        return false;
    }
    bool ok = false;
    QByteArray output = openSSL->hkdfExpand(secret, keyDerivationInfo(signature), 56, &ok);
    secret.fill('\0');
    if (!ok || output.size() != 56) {
        qCWarning(lcMsgFactory) << "HKDF failed:" << openSSL->lastError();
        return false;
    }
    // Client view: send with bytes 0-15 and IV 32-43, receive with 16-31 and
    // IV 44-55; the server uses them the other way round.
    sendKey = output.mid(0, 16);
    receiveKey = output.mid(16, 16);
    sendIv = output.mid(32, 12);
    receiveIv = output.mid(44, 12);
    output.fill('\0');
    sessionKeysReady = true;
    sealedUnderKeys = 0;
    openedUnderKeys = 0;
    return true;
}
