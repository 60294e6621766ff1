#pragma once
// Cipher suites of the service channel: suites that know their AEAD cipher
// and hash, derive keys with HKDF-Expand and make AEAD objects that seal
// and open byte arrays. The cloud links are protected by the library; the
// program offers these for the channel's own connections, which nothing
// opens yet.
//
//   id      name                 AEAD          hash     key  nonce  tag
//   0x1301  AES_128_GCM_SHA256   AES-128-GCM   SHA-256  16   12     16
//   0x1302  AES_256_GCM_SHA384   AES-256-GCM   SHA-384  32   12     16
//
// Failures are exceptions (ASTLSException and its kinds); their codes are
// not service-channel error codes even where the numbers coincide.

#include <QByteArray>
#include <QList>
#include <QObject>

#include <exception>

struct evp_md_st;
struct evp_cipher_st;

class ASTLSException : public std::exception
{
public:
    ASTLSException(int code, const char *text) : code(code), _text(text) {}
    const char *what() const noexcept override { return _text; }

    const int code;

private:
    const char *_text;
};

class ASHKDFException : public ASTLSException
{
public:
    using ASTLSException::ASTLSException;
};

class ASAeadException : public ASTLSException
{
public:
    using ASTLSException::ASTLSException;
};

class ASAeadMessageAuthenticationException : public ASAeadException
{
public:
    using ASAeadException::ASAeadException;
};

// Sealing and opening with one key. Neither uses associated data.
class ASAead : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual int nonceLength() const = 0;
    // Ciphertext followed by the tag.
    // Throws ASAeadException: 1001000 nonce of the wrong length, 1001001
    // plaintext too long, 1001003 key of the wrong length, 1001004 OpenSSL
    // refused to encrypt.
    virtual QByteArray seal(const QByteArray &nonce, const QByteArray &plaintext,
                            const QByteArray &unused = {}) = 0;
    // The plaintext of ciphertext || tag.
    // Throws ASAeadException (1001000, 1001003 as for seal) and
    // ASAeadMessageAuthenticationException (1001002) when the tag does not
    // verify or the input is shorter than a tag.
    virtual QByteArray open(const QByteArray &nonce, const QByteArray &sealed,
                            const QByteArray &unused = {}) = 0;
};

class ASCipherSuite : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Of the AEAD cipher, in bytes.
    virtual qint64 keyLength() const = 0;
    virtual qint64 ivLength() const = 0;
    virtual quint16 id() const = 0;
    // The TLS 1.3 registry name without "TLS_" for 0x1301 to 0x1303; empty
    // for any other id.
    virtual QByteArray name() const = 0;
    // HKDF-Expand (no extract, no salt) with the suite's hash, secret as the
    // pseudo-random key; length bytes. Throws ASHKDFException (1002007) when
    // OpenSSL refuses (an empty secret, a length of 0 or above 255 hash
    // lengths).
    virtual QByteArray hkdfExpand(const QByteArray &secret, const QByteArray &info, int length) const = 0;
    // An AEAD for the key, a child of the suite.
    virtual ASAead *createAead(const QByteArray &key) = 0;
};

class SSLASCipherSuite : public ASCipherSuite
{
    Q_OBJECT
public:
    using DigestFunction = const evp_md_st *(*)();
    using CipherFunction = const evp_cipher_st *(*)();

    SSLASCipherSuite(quint16 id, int nonceLength, int tagLength, DigestFunction digest, CipherFunction cipher,
                     QObject *parent = nullptr);

    qint64 keyLength() const override { return _keyLength; }
    qint64 ivLength() const override { return _ivLength; }
    quint16 id() const override { return _id; }
    QByteArray name() const override;
    QByteArray hkdfExpand(const QByteArray &secret, const QByteArray &info, int length) const override;
    ASAead *createAead(const QByteArray &key) override;

    static QByteArray nameOf(quint16 id);

private:
    qint64 _keyLength = 0;
    qint64 _ivLength = 0;
    int _nonceLength = 0;
    int _tagLength = 0;
    DigestFunction _digest = nullptr;
    CipherFunction _cipher = nullptr;
    quint16 _id = 0;
};

class SSLASAead : public ASAead
{
    Q_OBJECT
public:
    SSLASAead(int nonceLength, const QByteArray &key, SSLASCipherSuite::CipherFunction cipher, int tagLength,
              QObject *parent = nullptr);

    int nonceLength() const override { return _nonceLength; }
    QByteArray seal(const QByteArray &nonce, const QByteArray &plaintext,
                    const QByteArray &unused = {}) override;
    QByteArray open(const QByteArray &nonce, const QByteArray &sealed,
                    const QByteArray &unused = {}) override;

private:
    void check(const QByteArray &nonce) const;

    int _tagLength = 0;
    int _nonceLength = 0;
    QByteArray _key;
    SSLASCipherSuite::CipherFunction _cipher = nullptr;
};

// The lists the channel offers, made on first use and kept to the end.
namespace ASCipherSuites {
// 0x1301 (SHA-256, AES-128-GCM), then 0x1302 (SHA-384, AES-256-GCM).
const QList<ASCipherSuite *> &suites();
const QList<quint16> &suiteIds();
// 23: secp256r1.
const QList<quint16> &supportedGroups();
// The single 0: no compression.
const QList<quint8> &compressionMethods();
} // namespace ASCipherSuites
