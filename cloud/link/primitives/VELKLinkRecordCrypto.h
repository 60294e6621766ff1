#pragma once
// The rules of record protection that every client of the link protocol
// shares: the check word, the per-frame nonce, the key schedule and the
// check of a key-exchange answer. Stateless; the record layer that calls
// them keeps the keys.
//
// Key schedule, from the server's answer 0x8010:
//
//   secret = ECDH on P-256 (the 32-byte x-coordinate of the shared point)
//   info   = 00 38 | "AES_128_GCM_SHA256" | the answer's signature as received
//   output = HKDF-Expand, SHA-256, 56 bytes (no extract step, no salt)
//
//   0          16          32        44        56
//   +----------+-----------+---------+---------+
//   | send key | recv key  | send IV | recv IV |   client's view; the
//   +----------+-----------+---------+---------+   server's is the other way round
//
// Nonce of one frame: the direction's IV with bytes 4-11 XORed with flag
// word B, flag word A, message id and serial, big-endian, in that order.

#include "VELKOpenSSLInterface.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QLoggingCategory;

namespace VELKLinkRecordCrypto {

constexpr int KeyShareExtensionBytes = 70;
constexpr quint16 KeyShareExtensionType = 0x0033;
constexpr quint16 GroupSecp256r1 = 0x0017;
constexpr int KeyScheduleBytes = 56;

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR
// ("123456789" gives 0x31C3).
quint16 checkWord(const char *data, int size);

// The 12-byte nonce into `nonce`; iv must hold 12 bytes.
void nonceInto(uchar *nonce, const QByteArray &iv, quint16 flagWordB, quint16 flagWordA, quint16 messageId,
               quint16 serial);

// 00 38 | "AES_128_GCM_SHA256" | signature
QByteArray keyDerivationInfo(const QByteArray &signature);

// The header words a frame's nonce is made of.
struct NonceWords
{
    quint16 flagWordB;
    quint16 flagWordA;
    quint16 messageId;
    quint16 serial;
};

// The four keys of a link, in the client's view.
struct SessionKeys
{
    QByteArray sendKey;    // 16 bytes
    QByteArray sendIv;     // 12 bytes
    QByteArray receiveKey; // 16 bytes
    QByteArray receiveIv;  // 12 bytes

    bool complete() const;
    // Overwrites the key bytes before they are let go.
    void wipe();
};

// A new key pair in `crypto`, and the 70-byte key share extension carrying
// its public point: 00 33 | 00 42 | 00 17 | X (32) | Y (32). When no pair can
// be made (logged under `category`) the point is all zeros, which is no
// point of the curve: the server refuses the exchange.
QByteArray keyShareExtension(VELKOpenSSLInterface &crypto, const QLoggingCategory &category);

// The keys from the server's whole key share extension (type and length
// included) and the answer's signature, with the key pair in `crypto`.
// False (logged under `category`) leaves `keys` as they were.
bool deriveSessionKeys(VELKOpenSSLInterface &crypto, const QByteArray &keyShareExtension,
                       const QByteArray &signature, SessionKeys &keys, const QLoggingCategory &category);

// The body of a protected frame, as both generations of the link carry it:
//
//   0                   n          n+16
//   +- - - - - - - - - -+----------+
//   | ciphertext (n)    | tag (16) |     n = the plain body's size, at most 2048
//   +- - - - - - - - - -+----------+
//
// AES-128-GCM without associated data, under the nonce of the frame's header
// words (see above). `keys` must be complete: each record layer keeps a flag
// that is set only together with a complete set and refuses to seal or open
// before it, so the check is not made again here. Both run for every frame
// on the link threads, hence inline.
constexpr int TagBytes = VELKOpenSSLInterface::TagBytes;

// Seals the `size` plain bytes at `in` under the send key and IV into `out`,
// which takes size + 16 bytes. False when the cipher refuses (over 2048
// bytes, a library failure): crypto.lastError() says why.
inline bool sealBody(VELKOpenSSLInterface &crypto, const SessionKeys &keys, const NonceWords &words,
                     const uchar *in, int size, uchar *out)
{
    Q_ASSERT(keys.complete());
    uchar nonce[VELKOpenSSLInterface::NonceBytes];
    nonceInto(nonce, keys.sendIv, words.flagWordB, words.flagWordA, words.messageId, words.serial);
    return crypto.aes128GcmEncrypt(in, size, out, out + size,
                                   reinterpret_cast<const uchar *>(keys.sendKey.constData()), nonce);
}

// Opens a sealed body under the receive key and IV: the `size` bytes of
// ciphertext at `in`, their tag in the 16 bytes that follow, into `size`
// bytes at `out`. False when it does not authenticate or the cipher refuses
// (crypto.lastError() says why); `out` then holds nothing of the plain text.
inline bool openBody(VELKOpenSSLInterface &crypto, const SessionKeys &keys, const NonceWords &words,
                     const uchar *in, int size, uchar *out)
{
    Q_ASSERT(keys.complete());
    uchar nonce[VELKOpenSSLInterface::NonceBytes];
    nonceInto(nonce, keys.receiveIv, words.flagWordB, words.flagWordA, words.messageId, words.serial);
    return crypto.aes128GcmDecrypt(in, size, out, in + size, TagBytes,
                                   reinterpret_cast<const uchar *>(keys.receiveKey.constData()), nonce);
}

enum class AnswerResult
{
    Accepted,         // signature verified, new keys in `keys`
    BadSignature,     // signature missing or not the server's: keys untouched
    NoCertificate,    // no trusted certificate to check against: keys untouched
    Malformed,        // body or extension list overruns itself: keys untouched
    NoKeyShare,       // no 0x0033 key share: keys untouched
    KeyScheduleFailed // ECDH or HKDF failed: keys untouched
};

// Checks the signature of a key-exchange answer body against the DER
// certificate and, only when it verifies, derives the keys from the last
// usable key share. `why` receives the reason of a refusal.
//
//   0       4       6     8            8+L     10+L
//   +-------+-------+-----+- - - - - - +-------+- - - - - - - -+
//   |random |suite  |  L  | extensions |   S   | signature (S) |
//   +-------+-------+-----+- - - - - - +-------+- - - - - - - -+
//
// The signature (DER ECDSA, SHA-256) covers bytes 0 .. 7+L.
AnswerResult processKeyExchangeAnswer(VELKOpenSSLInterface &crypto, const QByteArray &answerBody,
                                      const QByteArray &certificate, SessionKeys &keys, QString &why,
                                      const QLoggingCategory &category);

} // namespace VELKLinkRecordCrypto
