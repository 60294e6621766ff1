#pragma once
// The cryptographic primitives of the record layer, over OpenSSL 3 EVP.
// Internal to the library: each record layer owns one wrapper and uses it
// from its link thread only.

#include <QByteArray>
#include <QObject>
#include <QString>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_cipher_st EVP_CIPHER;

class VELKOpenSSLInterface : public QObject
{
    Q_OBJECT
public:
    // Plain or cipher text handled in one call, in bytes.
    static constexpr int MaximumCipherBytes = 2048;
    // Longest HKDF output, in bytes.
    static constexpr uint MaximumHkdfBytes = 1024;
    static constexpr int KeyBytes = 16;
    static constexpr int NonceBytes = 12;
    static constexpr int TagBytes = 16;
    // One affine coordinate of a P-256 point.
    static constexpr int CoordinateBytes = 32;

    explicit VELKOpenSSLInterface(QObject *parent = nullptr);
    ~VELKOpenSSLInterface() override;

    // Replaces the link's key pair by a fresh P-256 pair; x and y receive the
    // public point's affine coordinates, 32 big-endian bytes each.
    bool generateKeyPair(QByteArray &x, QByteArray &y);
    // Installs a known key pair (PEM, PKCS#8 or SEC1) in place of a generated
    // one; for known-answer tests. x and y as for generateKeyPair.
    bool setKeyPairFromPem(const QByteArray &pem, QByteArray &x, QByteArray &y);
    // ECDH of the key pair with the peer point 04 || x || y: the 32-byte
    // x-coordinate of the shared point; empty on failure (no key pair, point
    // not on the curve).
    QByteArray ecdhSharedSecret(const QByteArray &x, const QByteArray &y);
    // HKDF-Expand with SHA-256 (no extract step, no salt), key taken as the
    // pseudo-random key; length 0..1024.
    QByteArray hkdfExpand(const QByteArray &key, const QByteArray &info, uint length, bool *ok);
    // AES-128-GCM, 12-byte nonce, no associated data, 16-byte tag; at most
    // 2048 bytes of plaintext.
    QByteArray aes128GcmEncrypt(const QByteArray &plaintext, QByteArray &tag, const QByteArray &key,
                                const QByteArray &nonce, bool *ok);
    // The inverse; ok false and an empty result when the tag does not verify.
    QByteArray aes128GcmDecrypt(const QByteArray &ciphertext, const QByteArray &tag, const QByteArray &key,
                                const QByteArray &nonce, bool *ok);
    // In-place forms for the record layer's hot path: out may equal in; key is
    // 16 bytes, nonce 12, tag 16.
    bool aes128GcmEncrypt(const uchar *in, int size, uchar *out, uchar *tag, const uchar *key,
                          const uchar *nonce);
    bool aes128GcmDecrypt(const uchar *in, int size, uchar *out, const uchar *tag, int tagSize,
                          const uchar *key, const uchar *nonce);
    // DER ECDSA signature with SHA-256 over data, checked against the EC public
    // key of a DER X.509 certificate (validity, issuer and the certificate's
    // own signature are not examined).
    bool verifySignature(const QByteArray &data, const QByteArray &signature, const QByteArray &certificate,
                         QString &errorText);

    // "No error!" after a success, otherwise what the failure left.
    QString lastError() const { return lastErrorText; }

private:
    struct CipherContext
    {
        EVP_CIPHER_CTX *context = nullptr;
        uchar key[KeyBytes] = {};
        bool keyed = false;
    };

    bool readPublicPoint(QByteArray &x, QByteArray &y);
    bool prepareCipher(CipherContext &cipher, bool encrypt, const uchar *key, const uchar *nonce);
    void takeLibraryError(bool *ok = nullptr);

    QString lastErrorText;
    EVP_PKEY *keyPair = nullptr;
    EVP_CIPHER *aesGcm = nullptr;
    // One context per direction, kept across frames: the key schedule is set
    // up again only when the key changes, each frame sets only its nonce.
    CipherContext encryptContext;
    CipherContext decryptContext;
};
