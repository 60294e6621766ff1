/*
 * Derives key bytes with HKDF and encrypts and decrypts messages with an authenticated cipher,
 * through OpenSSL's EVP interface. A suite ties an id to a digest and a cipher: the digest serves
 * the derivation, the cipher goes with a key into the object that seals and opens. Failures leave
 * as exceptions that carry a code, not as empty results. The lists at the end are built on first
 * use and shared by their callers.
 */
#include "ASCipherSuite.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace {

enum : int
{
    IncorrectNonceLength = 1001000,
    MessageTooLong = 1001001,
    AuthenticationFailed = 1001002,
    IncorrectKeyLength = 1001003,
    EncryptionFailed = 1001004,
    HkdfFailed = 1002007,
};

// Being noreturn, it can stand as the whole body of a failed check; nothing after it runs.
[[noreturn]] void throwHkdf()
{
    throw ASHKDFException(HkdfFailed, "SSLASCipherSuite: hkdf failed");
}

// One deleter for three OpenSSL types; the overload follows from the pointer's type. It keeps the
// early throws below from leaking.
struct KdfFree
{
    void operator()(EVP_KDF *kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX *context) const { EVP_KDF_CTX_free(context); }
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

const uchar *bytes(const QByteArray &array)
{
    return reinterpret_cast<const uchar *>(array.constData());
}

} // namespace

// ---- suites -----------------------------------------------------------------------------------

SSLASCipherSuite::SSLASCipherSuite(quint16 id, int nonceLength, int tagLength, DigestFunction digest,
                                   CipherFunction cipher, QObject *parent)
    : ASCipherSuite(parent), _nonceLength(nonceLength), _tagLength(tagLength), _digest(digest),
      _cipher(cipher), _id(id)
{
    // Read from the cipher rather than passed in, so they can't disagree with it: EVP_aes_128_gcm
    // gives a key of 16 bytes and an IV of 12.
    _keyLength = EVP_CIPHER_get_key_length(_cipher());
    _ivLength = EVP_CIPHER_get_iv_length(_cipher());
}

QByteArray SSLASCipherSuite::nameOf(quint16 id)
{
    switch (id) {
    case 0x1301:
        return QByteArrayLiteral("AES_128_GCM_SHA256");
    case 0x1302:
        return QByteArrayLiteral("AES_256_GCM_SHA384");
    case 0x1303:
        return QByteArrayLiteral("CHACHA20_POLY1305_SHA256");
    // An unknown id gets an empty name, not an error.
    default:
        return QByteArray();
    }
}

QByteArray SSLASCipherSuite::name() const
{
    return nameOf(_id);
}

QByteArray SSLASCipherSuite::hkdfExpand(const QByteArray &secret, const QByteArray &info, int length) const
{
    // Must come before the conversion to size_t below, where a negative length would turn into a
    // huge one.
    if (length <= 0) {
        throwHkdf();
    }
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf) {
        throwHkdf();
    }
    std::unique_ptr<EVP_KDF_CTX, KdfFree> context(EVP_KDF_CTX_new(kdf.get()));
    if (!context) {
        throwHkdf();
    }
    // Expand only: the secret is taken as a pseudorandom key already, so no salt goes in and no
    // extract step runs.
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    const char *digest = EVP_MD_get0_name(_digest());
    // OSSL_PARAM takes non-const pointers and keeps them without copying. These copies give it
    // writable memory that lasts until the derivation is done and leave the caller's arrays
    // untouched.
    QByteArray key = secret;
    QByteArray label = info;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>(digest), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), size_t(key.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, label.data(), size_t(label.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(length, Qt::Uninitialized);
    // HKDF yields at most 255 blocks of the digest's size, 255 * 32 = 8160 bytes with SHA-256;
    // asking for more fails here and throws.
    if (EVP_KDF_derive(context.get(), reinterpret_cast<uchar *>(out.data()), size_t(out.size()), params) !=
        1) {
        throwHkdf();
    }
    return out;
}

// The key's length is not looked at here: a wrong one shows only when seal() or open() runs its
// check.
ASAead *SSLASCipherSuite::createAead(const QByteArray &key)
{
    return new SSLASAead(_nonceLength, key, _cipher, _tagLength, this);
}

// ---- AEAD ----------------------------------------------------------------------------------------

SSLASAead::SSLASAead(int nonceLength, const QByteArray &key, SSLASCipherSuite::CipherFunction cipher,
                     int tagLength, QObject *parent)
    : ASAead(parent), _tagLength(tagLength), _nonceLength(nonceLength), _key(key), _cipher(cipher)
{
}

// Both seal() and open() call this before they touch OpenSSL, which gets the nonce and key as bare
// pointers without their sizes. A nonce that is too short would be read past its end.
void SSLASAead::check(const QByteArray &nonce) const
{
    if (nonce.size() != _nonceLength) {
        throw ASAeadException(IncorrectNonceLength, "SSLASAead: incorrect nonce length");
    }
    // OpenSSL reads as many key bytes as the cipher wants, whatever we hold.
    if (_key.size() != EVP_CIPHER_get_key_length(_cipher())) {
        throw ASAeadException(IncorrectKeyLength, "SSLASAead: incorrect key length");
    }
}

// The result is the ciphertext with the tag right behind it: 100 bytes of plaintext and a 16-byte
// tag make 116. open() relies on this layout.
QByteArray SSLASAead::seal(const QByteArray &nonce, const QByteArray &plaintext, const QByteArray &)
{
    check(nonce);
    // GCM's counter allows 2^32 - 2 blocks per nonce.
    if (qint64(plaintext.size()) > qint64(EVP_CIPHER_get_block_size(_cipher())) * 4294967294LL) {
        throw ASAeadException(MessageTooLong, "SSLASAead: message too long");
    }
    std::unique_ptr<EVP_CIPHER_CTX, KdfFree> context(EVP_CIPHER_CTX_new());
    QByteArray out(plaintext.size() + _tagLength, Qt::Uninitialized);
    auto *o = reinterpret_cast<uchar *>(out.data());
    int written = 0;
    int last = 0;
    // The order matters: the cipher is chosen first, then the nonce length set, and only then key
    // and nonce given, since the length decides how the nonce is read. The tag exists only after
    // the final step. The chain stops at the first call that fails.
    const bool ok =
        context && EVP_EncryptInit_ex(context.get(), _cipher(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, _nonceLength, nullptr) == 1 &&
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(_key), bytes(nonce)) == 1 &&
        EVP_EncryptUpdate(context.get(), o, &written, bytes(plaintext), plaintext.size()) == 1 &&
        EVP_EncryptFinal_ex(context.get(), o + written, &last) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, _tagLength, o + written + last) == 1;
    if (!ok) {
        throw ASAeadException(EncryptionFailed, "SSLASAead: encryption failed");
    }
    return out;
}

QByteArray SSLASAead::open(const QByteArray &nonce, const QByteArray &sealed, const QByteArray &)
{
    check(nonce);
    // Too short to hold a tag: reported just as a wrong tag is. Exactly a tag's length passes and
    // stands for an empty plaintext.
    if (sealed.size() < _tagLength) {
        throw ASAeadMessageAuthenticationException(AuthenticationFailed,
                                                   "SSLASAead: message authentication failed");
    }
    // Undoes seal()'s layout: of 116 bytes, the first 100 are ciphertext and the last 16 the tag.
    const int cipherBytes = sealed.size() - _tagLength;
    QByteArray tag = sealed.mid(cipherBytes);
    std::unique_ptr<EVP_CIPHER_CTX, KdfFree> context(EVP_CIPHER_CTX_new());
    QByteArray out(cipherBytes, Qt::Uninitialized);
    auto *o = reinterpret_cast<uchar *>(out.data());
    int written = 0;
    int last = 0;
    // The expected tag must be set before the final step, which compares it with the one computed
    // over the ciphertext.
    const bool ready =
        context && EVP_DecryptInit_ex(context.get(), _cipher(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, _nonceLength, nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(_key), bytes(nonce)) == 1 &&
        EVP_DecryptUpdate(context.get(), o, &written, bytes(sealed), cipherBytes) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, _tagLength, tag.data()) == 1;
    // The buffer already holds decrypted bytes here, but they are not authenticated until the
    // final step succeeds; the throw discards them. A setup step that failed is reported in the
    // same way.
    if (!ready || EVP_DecryptFinal_ex(context.get(), o + written, &last) != 1) {
        throw ASAeadMessageAuthenticationException(AuthenticationFailed,
                                                   "SSLASAead: message authentication failed");
    }
    out.truncate(written + last);
    return out;
}

// ---- start-up lists -------------------------------------------------------------------------------

namespace ASCipherSuites {

// The callers share these objects and must not delete them; the list's destructor does.
const QList<ASCipherSuite *> &suites()
{
    // Without parent, freed at the end of the process.
    static const struct Suites
    {
        QList<ASCipherSuite *> list{
            new SSLASCipherSuite(0x1301, 12, 16, &EVP_sha256, &EVP_aes_128_gcm),
            new SSLASCipherSuite(0x1302, 12, 16, &EVP_sha384, &EVP_aes_256_gcm),
        };
        ~Suites() { qDeleteAll(list); }
    } suites;
    return suites.list;
}

// The ids of suites() in the same order, written out separately: a change to one list has to be
// made in the other.
const QList<quint16> &suiteIds()
{
    static const QList<quint16> ids{0x1301, 0x1302};
    return ids;
}

const QList<quint16> &supportedGroups()
{
    static const QList<quint16> groups{23};
    return groups;
}

const QList<quint8> &compressionMethods()
{
    static const QList<quint8> methods{0};
    return methods;
}

} // namespace ASCipherSuites
