#include "VELKLinkRecordCrypto.h"

#include "VELKOpenSSLInterface.h"

#include <QLoggingCategory>

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELK_CRC_CLMUL 1
#endif

namespace VELKLinkRecordCrypto {

namespace {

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

quint16 readU16(const QByteArray &bytes, int offset)
{
    return quint16((uchar(bytes.at(offset)) << 8) | uchar(bytes.at(offset + 1)));
}

void appendU16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

} // namespace

quint16 checkWord(const char *data, int size)
{
    const auto *p = reinterpret_cast<const uchar *>(data);
#ifdef VELK_CRC_CLMUL
    if (size >= 64 && clmulAvailable) {
        return checkWordClmul(p, size);
    }
#endif
    return checkWordTable(0, p, size);
}

// The serial is a 16-bit counter; after 65535 frames it comes round again,
// and a frame with the same id, flags and serial under the same keys reuses
// a nonce (a link kept up for a long time, a busy UDP uplink). The peer
// builds nonces the same way, so this is kept as it is.
void nonceInto(uchar *nonce, const QByteArray &iv, quint16 flagWordB, quint16 flagWordA, quint16 messageId,
               quint16 serial)
{
    std::memcpy(nonce, iv.constData(), 12);
    const quint16 words[4] = {flagWordB, flagWordA, messageId, serial};
    for (int i = 0; i < 4; ++i) {
        nonce[4 + 2 * i] ^= uchar(words[i] >> 8);
        nonce[5 + 2 * i] ^= uchar(words[i] & 0xFF);
    }
}

QByteArray keyDerivationInfo(const QByteArray &signature)
{
    QByteArray info;
    info.reserve(20 + signature.size());
    appendU16(info, KeyScheduleBytes);
    info.append("AES_128_GCM_SHA256");
    info.append(signature);
    return info;
}

bool SessionKeys::complete() const
{
    return sendKey.size() == VELKOpenSSLInterface::KeyBytes &&
           receiveKey.size() == VELKOpenSSLInterface::KeyBytes &&
           sendIv.size() == VELKOpenSSLInterface::NonceBytes &&
           receiveIv.size() == VELKOpenSSLInterface::NonceBytes;
}

void SessionKeys::wipe()
{
    for (QByteArray *secret : {&sendKey, &sendIv, &receiveKey, &receiveIv}) {
        secret->fill('\0');
    }
}

QByteArray keyShareExtension(VELKOpenSSLInterface &crypto, const QLoggingCategory &category)
{
    QByteArray x;
    QByteArray y;
    if (!crypto.generateKeyPair(x, y)) {
        qCWarning(category) << "Can not generate password parameter!" << crypto.lastError();
        x = QByteArray(VELKOpenSSLInterface::CoordinateBytes, '\0');
        y = x;
    }
    QByteArray extension;
    extension.reserve(KeyShareExtensionBytes);
    appendU16(extension, KeyShareExtensionType);
    appendU16(extension, KeyShareExtensionBytes - 4);
    appendU16(extension, GroupSecp256r1);
    extension.append(x).append(y);
    return extension;
}

bool deriveSessionKeys(VELKOpenSSLInterface &crypto, const QByteArray &keyShareExtension,
                       const QByteArray &signature, SessionKeys &keys, const QLoggingCategory &category)
{
    // 00 33 | length | group (2) | X (32) | Y (32)
    if (keyShareExtension.size() < KeyShareExtensionBytes) {
        qCWarning(category) << "Key share of" << keyShareExtension.size() << "bytes is too short";
        return false;
    }
    QByteArray secret = crypto.ecdhSharedSecret(keyShareExtension.mid(6, 32), keyShareExtension.mid(38, 32));
    if (secret.isEmpty()) {
        qCWarning(category) << "ECDH failed:" << crypto.lastError();
        return false;
    }
    bool ok = false;
    QByteArray output = crypto.hkdfExpand(secret, keyDerivationInfo(signature), KeyScheduleBytes, &ok);
    secret.fill('\0');
    if (!ok || output.size() != KeyScheduleBytes) {
        qCWarning(category) << "HKDF failed:" << crypto.lastError();
        return false;
    }
    keys.wipe();
    keys.sendKey = output.mid(0, 16);
    keys.receiveKey = output.mid(16, 16);
    keys.sendIv = output.mid(32, 12);
    keys.receiveIv = output.mid(44, 12);
    output.fill('\0');
    return true;
}

AnswerResult processKeyExchangeAnswer(VELKOpenSSLInterface &crypto, const QByteArray &answerBody,
                                      const QByteArray &certificate, SessionKeys &keys, QString &why,
                                      const QLoggingCategory &category)
{
    const auto refuse = [&why](AnswerResult result, const QString &text) {
        why = text;
        return result;
    };
    const int size = answerBody.size();
    if (size < 10) {
        return refuse(AnswerResult::Malformed, QStringLiteral("answer body of %1 bytes").arg(size));
    }
    const int extensionsLength = readU16(answerBody, 6);
    if (size < extensionsLength + 10) {
        return refuse(AnswerResult::Malformed,
                      QStringLiteral("extension length %1 overruns the body").arg(extensionsLength));
    }
    const int signatureLength = readU16(answerBody, 8 + extensionsLength);
    if (size != extensionsLength + signatureLength + 10) {
        return refuse(AnswerResult::Malformed,
                      QStringLiteral("signature length %1 does not fit the body").arg(signatureLength));
    }
    const QByteArray signedData = answerBody.left(8 + extensionsLength);
    const QByteArray signature = answerBody.mid(10 + extensionsLength, signatureLength);

    if (certificate.isEmpty()) {
        return refuse(AnswerResult::NoCertificate, QStringLiteral("the server certificate cannot be read"));
    }
    QString signatureError;
    if (!crypto.verifySignature(signedData, signature, certificate, signatureError)) {
        return refuse(AnswerResult::BadSignature, signatureError);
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
            if (deriveSessionKeys(crypto, answerBody.mid(offset, 4 + valueLength), signature, keys,
                                  category)) {
                derived = true;
            }
        }
        offset += 4 + valueLength;
    }
    if (!sawKeyShare) {
        return refuse(AnswerResult::NoKeyShare, QStringLiteral("no key share in the answer"));
    }
    if (!derived) {
        return refuse(AnswerResult::KeyScheduleFailed, QStringLiteral("no keys from the server's key share"));
    }
    why.clear();
    return AnswerResult::Accepted;
}

} // namespace VELKLinkRecordCrypto
