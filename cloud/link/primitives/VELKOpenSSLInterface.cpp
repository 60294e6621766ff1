/*
 * Carries out the cryptographic steps of the link with OpenSSL: P-256 key pairs and ECDH, HKDF
 * expansion, AES-128-GCM for the frames and the check of an ECDSA signature. The object holds one
 * key pair, one cipher context per direction and the text of the last outcome. A key pair must be
 * in place before ecdhSharedSecret; the secret then goes through hkdfExpand, whose output supplies
 * the keys and IVs for the cipher calls. Failure is told by the return value or the ok flag, and
 * lastErrorText gives the reason.
 */
#include "VELKOpenSSLInterface.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace {

// Also the text after success, and verifySignature hands it out through errorText too, so a
// non-empty text does not mean failure.
const QString NoError = QStringLiteral("No error!");

// Deleters for std::unique_ptr, one for each OpenSSL type used below. With them every early return
// releases what was created so far, and a null pointer is never passed to the free function.
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct PkeyFree
{
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct KdfFree
{
    void operator()(EVP_KDF *p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree
{
    void operator()(EVP_KDF_CTX *p) const { EVP_KDF_CTX_free(p); }
};
struct X509Free
{
    void operator()(X509 *p) const { X509_free(p); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
struct BioFree
{
    void operator()(BIO *p) const { BIO_free(p); }
};

// A view into the array, not a copy: it ends when the array is changed or destroyed.
const uchar *bytes(const QByteArray &a)
{
    return reinterpret_cast<const uchar *>(a.constData());
}

} // namespace

// Reports no failure itself: a cipher or context that could not be created stays null, and
// prepareCipher turns that into a failed call. The cipher is fetched once here because a lookup
// for each new key would cost more.
VELKOpenSSLInterface::VELKOpenSSLInterface(QObject *parent) : QObject(parent), lastErrorText(NoError)
{
    aesGcm = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    encryptContext.context = EVP_CIPHER_CTX_new();
    decryptContext.context = EVP_CIPHER_CTX_new();
}

VELKOpenSSLInterface::~VELKOpenSSLInterface()
{
    EVP_PKEY_free(keyPair);
    EVP_CIPHER_CTX_free(encryptContext.context);
    EVP_CIPHER_CTX_free(decryptContext.context);
    EVP_CIPHER_free(aesGcm);
    // These are the key copies prepareCipher keeps for comparison. OPENSSL_cleanse is used because
    // the compiler may drop a plain memset on memory that is about to go away.
    OPENSSL_cleanse(encryptContext.key, sizeof encryptContext.key);
    OPENSSL_cleanse(decryptContext.key, sizeof decryptContext.key);
}

// Turns the oldest entry of the thread's OpenSSL error queue, usually the root cause, into
// lastErrorText and discards the rest. The queue must hold nothing from earlier calls, or an old
// error would be reported for a new failure. A caller with a text of its own has to set it after
// this call, which overwrites lastErrorText.
void VELKOpenSSLInterface::takeLibraryError(bool *ok)
{
    if (ok) {
        *ok = false;
    }
    ERR_load_crypto_strings();
    const unsigned long code = ERR_get_error();
    char text[1024] = {};
    ERR_error_string_n(code, text, sizeof text);
    lastErrorText = QString::fromLatin1(text);
    ERR_clear_error();
}

// Writes x and y only on success; on failure the caller's arrays keep their contents.
bool VELKOpenSSLInterface::readPublicPoint(QByteArray &x, QByteArray &y)
{
    // The encoded public key is the uncompressed point 04 || X || Y with both
    // coordinates already left-padded to 32 bytes.
    uchar point[1 + 2 * CoordinateBytes];
    size_t size = 0;
    // Size and marker together justify the fixed offsets below: of the 65 bytes, byte 0 is 04, X
    // is bytes 1 to 32 and Y bytes 33 to 64. A compressed point would have 33 bytes and be turned
    // down.
    if (!keyPair ||
        EVP_PKEY_get_octet_string_param(keyPair, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size) != 1 ||
        size != sizeof point || point[0] != 0x04) {
        ERR_clear_error();
        lastErrorText = QStringLiteral("无法提取x，y坐标参数！");
        return false;
    }
    x = QByteArray(reinterpret_cast<const char *>(point + 1), CoordinateBytes);
    y = QByteArray(reinterpret_cast<const char *>(point + 1 + CoordinateBytes), CoordinateBytes);
    lastErrorText = NoError;
    return true;
}

// Replaces the pair held so far, even if making the new one fails; ecdhSharedSecret then refuses
// to work. A secret for an exchange under way must therefore be derived before the next call.
bool VELKOpenSSLInterface::generateKeyPair(QByteArray &x, QByteArray &y)
{
    EVP_PKEY_free(keyPair);
    // EVP_PKEY_generate allocates a new key only when the pointer it is given is null, and the old
    // one has just been freed.
    keyPair = nullptr;
    ERR_clear_error();
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    char group[] = "P-256";
    // The entries only point at their buffers, so group must live until the parameters are set.
    // Length 0 lets OpenSSL measure the string itself.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                                 OSSL_PARAM_construct_end()};
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_params(context.get(), params) != 1 ||
        EVP_PKEY_generate(context.get(), &keyPair) != 1) {
        keyPair = nullptr;
        takeLibraryError();
        return false;
    }
    return readPublicPoint(x, y);
}

// Puts an existing private key in place of a generated one and returns its public point. As in
// generateKeyPair, the earlier pair is gone even when the PEM text cannot be read.
bool VELKOpenSSLInterface::setKeyPairFromPem(const QByteArray &pem, QByteArray &x, QByteArray &y)
{
    EVP_PKEY_free(keyPair);
    keyPair = nullptr;
    ERR_clear_error();
    // The BIO reads straight from pem without copying it, so pem must outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    keyPair = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    // Only the key type is checked here. A key on a larger curve fails later in readPublicPoint: a
    // P-384 point takes 97 bytes and does not fit its 65-byte buffer.
    if (!keyPair || !EVP_PKEY_is_a(keyPair, "EC")) {
        EVP_PKEY_free(keyPair);
        keyPair = nullptr;
        takeLibraryError();
        return false;
    }
    return readPublicPoint(x, y);
}

// Combines the private key held here with the peer's public point and returns the x-coordinate of
// the shared point, 32 bytes on P-256. An empty array means failure. The result is secret, and
// wiping it is up to the caller, as deriveSessionKeys does.
QByteArray VELKOpenSSLInterface::ecdhSharedSecret(const QByteArray &x, const QByteArray &y)
{
    ERR_clear_error();
    if (!keyPair || x.size() != CoordinateBytes || y.size() != CoordinateBytes) {
        lastErrorText = QStringLiteral("No key pair or malformed peer point");
        return QByteArray();
    }
    // Uncompressed encoding again, 04 | X | Y, 1 + 32 + 32 = 65 bytes.
    QByteArray point(1, char(0x04));
    point.append(x).append(y);
    char group[] = "P-256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), size_t(point.size())),
        OSSL_PARAM_construct_end()};
    // Building the peer key decodes the point, which refuses points that are
    // not on the curve; set_peer checks the key once more.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> peerContext(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *rawPeer = nullptr;
    if (!peerContext || EVP_PKEY_fromdata_init(peerContext.get()) != 1 ||
        EVP_PKEY_fromdata(peerContext.get(), &rawPeer, EVP_PKEY_PUBLIC_KEY,
                          const_cast<OSSL_PARAM *>(params)) != 1) {
        takeLibraryError();
        return QByteArray();
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> peer(rawPeer);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new_from_pkey(nullptr, keyPair, nullptr));
    uchar secret[1024];
    // Holds the buffer's capacity on the way in and the number of bytes written on the way out.
    size_t size = sizeof secret;
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), secret, &size) != 1) {
        takeLibraryError();
        return QByteArray();
    }
    const QByteArray result(reinterpret_cast<const char *>(secret), int(size));
    OPENSSL_cleanse(secret, sizeof secret);
    lastErrorText = NoError;
    return result;
}

// The expand half of HKDF with SHA-256: key is used directly as the pseudorandom key, with no
// extract step or salt. SHA-256 yields 32 bytes a round, so the 56 bytes of the key schedule take
// two rounds, the second cut to 24 bytes.
QByteArray VELKOpenSSLInterface::hkdfExpand(const QByteArray &key, const QByteArray &info, uint length,
                                            bool *ok)
{
    bool localOk = false;
    // With the pointer redirected to a local, the rest can write through ok without testing it.
    if (!ok) {
        ok = &localOk;
    }
    *ok = false;
    ERR_clear_error();
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    char digest[] = "SHA256";
    // The parameter constructors want writable pointers. Calling data() detaches the copy from the
    // caller's array, so wiping keyCopy later leaves key itself intact.
    QByteArray keyCopy = key;
    QByteArray infoCopy = info;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, keyCopy.data(), size_t(keyCopy.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoCopy.data(), size_t(infoCopy.size())),
        OSSL_PARAM_construct_end()};
    if (!context || EVP_KDF_CTX_set_params(context.get(), params) != 1) {
        takeLibraryError(ok);
        OPENSSL_cleanse(keyCopy.data(), size_t(keyCopy.size()));
        return QByteArray();
    }
    // The context has taken its own copy of the key by now, so this one can go before the
    // derivation runs.
    OPENSSL_cleanse(keyCopy.data(), size_t(keyCopy.size()));
    if (length > MaximumHkdfBytes) {
        // Called first for clearing ok and the queue; the text it sets is replaced on the next
        // line.
        takeLibraryError(ok);
        lastErrorText = QStringLiteral("指定输出长度取值有误，有效取值为：[0, 1024]！");
        return QByteArray();
    }
    // A valid request with an empty result: only ok tells it from a failure.
    if (length == 0) {
        *ok = true;
        lastErrorText = NoError;
        return QByteArray();
    }
    QByteArray output(int(length), Qt::Uninitialized);
    if (EVP_KDF_derive(context.get(), reinterpret_cast<uchar *>(output.data()), length, nullptr) != 1) {
        takeLibraryError(ok);
        return QByteArray();
    }
    *ok = true;
    lastErrorText = NoError;
    return output;
}

// Readies a context for one message. While cipher.keyed is true, cipher.key equals the key loaded
// in the context; the shortcut below depends on that, so nothing else may rekey these contexts.
bool VELKOpenSSLInterface::prepareCipher(CipherContext &cipher, bool encrypt, const uchar *key,
                                         const uchar *nonce)
{
    if (!cipher.context || !aesGcm) {
        lastErrorText = QStringLiteral("AES-128-GCM is not available");
        return false;
    }
    // Setting up the key schedule and GHASH key is a good part of the cost of
    // a short frame; with an unchanged key only the nonce is set.
    const bool sameKey = cipher.keyed && std::memcmp(cipher.key, key, KeyBytes) == 0;
    // A null cipher and key mean "keep what is loaded". The nonce is passed on every call, which
    // also starts a new message, so frames under one key differ only in this argument.
    const int rc = encrypt ? EVP_EncryptInit_ex2(cipher.context, sameKey ? nullptr : aesGcm,
                                                 sameKey ? nullptr : key, nonce, nullptr)
                           : EVP_DecryptInit_ex2(cipher.context, sameKey ? nullptr : aesGcm,
                                                 sameKey ? nullptr : key, nonce, nullptr);
    if (rc != 1) {
        // A failed init may leave the context half set, so the next call has to load cipher and
        // key in full.
        cipher.keyed = false;
        return false;
    }
    if (!sameKey) {
        std::memcpy(cipher.key, key, KeyBytes);
        cipher.keyed = true;
    }
    return true;
}

// The per-frame paths leave the library's error queue alone on success; each
// failure reads and clears it.
bool VELKOpenSSLInterface::aes128GcmEncrypt(const uchar *in, int size, uchar *out, uchar *tag,
                                            const uchar *key, const uchar *nonce)
{
    // GCM adds no padding, so out takes exactly size bytes and the tag is stored separately. Size
    // 0 is valid.
    if (size < 0 || size > MaximumCipherBytes) {
        lastErrorText = QStringLiteral("加密字节长度大于最大缓存字节长度（最大缓存字节长度为2048）！");
        return false;
    }
    int produced = 0;
    int finished = 0;
    // The order is fixed: the tag exists only after the final step. With no input the update is
    // skipped and the tag authenticates an empty message.
    if (!prepareCipher(encryptContext, true, key, nonce) ||
        (size > 0 && EVP_EncryptUpdate(encryptContext.context, out, &produced, in, size) != 1) ||
        EVP_EncryptFinal_ex(encryptContext.context, out + produced, &finished) != 1 ||
        EVP_CIPHER_CTX_ctrl(encryptContext.context, EVP_CTRL_GCM_GET_TAG, TagBytes, tag) != 1) {
        takeLibraryError();
        return false;
    }
    lastErrorText = NoError;
    return true;
}

bool VELKOpenSSLInterface::aes128GcmDecrypt(const uchar *in, int size, uchar *out, const uchar *tag,
                                            int tagSize, const uchar *key, const uchar *nonce)
{
    if (size < 0 || size > MaximumCipherBytes) {
        lastErrorText = QStringLiteral("解码字节长度超过最大缓存字节长度（最大缓存字节长度为2048）！");
        return false;
    }
    // GCM would accept a tag shortened to a few bytes; only the full tag that
    // the protocol carries is taken, an empty or short one never verifies.
    if (tagSize != TagBytes) {
        lastErrorText = QStringLiteral("解密检验失败，数据可能已被篡改！");
        return false;
    }
    int produced = 0;
    int finished = 0;
    // The expected tag has to be in the context before the final step, which does the comparison.
    // The cast only satisfies the signature of the control call; setting a tag reads the bytes.
    if (!prepareCipher(decryptContext, false, key, nonce) ||
        (size > 0 && EVP_DecryptUpdate(decryptContext.context, out, &produced, in, size) != 1) ||
        EVP_CIPHER_CTX_ctrl(decryptContext.context, EVP_CTRL_GCM_SET_TAG, TagBytes,
                            const_cast<uchar *>(tag)) != 1) {
        takeLibraryError();
        return false;
    }
    // The update has already written decrypted bytes to out, but only this call tells whether they
    // are authentic. It is kept apart from the calls above so that a failed check gets its own
    // text and wipes the buffer.
    if (EVP_DecryptFinal_ex(decryptContext.context, out + produced, &finished) != 1) {
        ERR_clear_error();
        // The caller's buffer may hold unauthenticated plaintext by now.
        OPENSSL_cleanse(out, size_t(size));
        lastErrorText = QStringLiteral("解密检验失败，数据可能已被篡改！");
        return false;
    }
    lastErrorText = NoError;
    return true;
}

// Array form of the call above. An empty plaintext gives an empty ciphertext, so callers must look
// at ok and not at the size of the result.
QByteArray VELKOpenSSLInterface::aes128GcmEncrypt(const QByteArray &plaintext, QByteArray &tag,
                                                  const QByteArray &key, const QByteArray &nonce, bool *ok)
{
    bool localOk = false;
    if (!ok) {
        ok = &localOk;
    }
    *ok = false;
    if (plaintext.size() > MaximumCipherBytes) {
        lastErrorText = QStringLiteral("加密字节长度大于最大缓存字节长度（最大缓存字节长度为2048）！");
        return QByteArray();
    }
    // The pointer form reads 16 key bytes and 12 nonce bytes without knowing the arrays' sizes, so
    // both are checked here.
    if (key.size() != KeyBytes || nonce.size() != NonceBytes) {
        lastErrorText = QStringLiteral("Key or nonce of wrong size");
        return QByteArray();
    }
    QByteArray ciphertext(plaintext.size(), Qt::Uninitialized);
    // The tag is built in a local array so that the caller's tag changes only on success.
    QByteArray newTag(TagBytes, Qt::Uninitialized);
    if (!aes128GcmEncrypt(bytes(plaintext), plaintext.size(), reinterpret_cast<uchar *>(ciphertext.data()),
                          reinterpret_cast<uchar *>(newTag.data()), bytes(key), bytes(nonce))) {
        return QByteArray();
    }
    tag = newTag;
    *ok = true;
    return ciphertext;
}

// Array form of the decryption. The tag's size is passed on, and the pointer form refuses a tag
// that is not 16 bytes before reading it. On failure the result is empty and ok is false.
QByteArray VELKOpenSSLInterface::aes128GcmDecrypt(const QByteArray &ciphertext, const QByteArray &tag,
                                                  const QByteArray &key, const QByteArray &nonce, bool *ok)
{
    bool localOk = false;
    if (!ok) {
        ok = &localOk;
    }
    *ok = false;
    if (ciphertext.size() > MaximumCipherBytes) {
        lastErrorText = QStringLiteral("解码字节长度超过最大缓存字节长度（最大缓存字节长度为2048）！");
        return QByteArray();
    }
    if (key.size() != KeyBytes || nonce.size() != NonceBytes) {
        lastErrorText = QStringLiteral("Key or nonce of wrong size");
        return QByteArray();
    }
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    if (!aes128GcmDecrypt(bytes(ciphertext), ciphertext.size(), reinterpret_cast<uchar *>(plaintext.data()),
                          bytes(tag), tag.size(), bytes(key), bytes(nonce))) {
        return QByteArray();
    }
    *ok = true;
    return plaintext;
}

// Hashes data with SHA-256 and checks the DER ECDSA signature with the certificate's public key.
// The certificate is taken as given: neither its issuer nor its validity period is examined here,
// so the caller must supply one it already trusts.
bool VELKOpenSSLInterface::verifySignature(const QByteArray &data, const QByteArray &signature,
                                           const QByteArray &certificate, QString &errorText)
{
    ERR_clear_error();
    // Clearing the queue matters beyond this method: the per-frame cipher calls do not clear it
    // before they start, and takeLibraryError would report an entry left here as theirs.
    auto fail = [&](const char *text) {
        ERR_clear_error();
        errorText = QString::fromUtf8(text);
        lastErrorText = errorText;
        return false;
    };
    // d2i_X509 moves the pointer it is given past the parsed bytes, hence a separate variable.
    const uchar *cursor = bytes(certificate);
    std::unique_ptr<X509, X509Free> cert(
        certificate.isEmpty() ? nullptr : d2i_X509(nullptr, &cursor, long(certificate.size())));
    if (!cert) {
        return fail("Analyzing cer data failed!");
    }
    // Borrowed from cert: it must not be freed and is valid only while cert lives.
    EVP_PKEY *publicKey = X509_get0_pubkey(cert.get());
    if (!publicKey || !EVP_PKEY_is_a(publicKey, "EC")) {
        return fail("Can not extract public key from cer!");
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, publicKey,
                                            nullptr) != 1) {
        return fail("Can not initialize digest!");
    }
    if (EVP_DigestVerifyUpdate(context.get(), data.constData(), size_t(data.size())) != 1) {
        return fail("Generating gigest failed");
    }
    // The final call returns 1 for a match, 0 for a mismatch and possibly a negative value for
    // other errors, so only a comparison with 1 will do; a plain truth test would accept negative
    // results.
    if (signature.isEmpty() ||
        EVP_DigestVerifyFinal(context.get(), bytes(signature), size_t(signature.size())) != 1) {
        return fail("Signature verify failed!");
    }
    errorText = NoError;
    lastErrorText = NoError;
    return true;
}
