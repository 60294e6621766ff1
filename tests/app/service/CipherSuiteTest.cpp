// The service channel's cipher suites against known answers. HKDF-Expand:
// RFC 5869 A.1 and A.2 for SHA-256, and for SHA-384 answers of the OpenSSL
// command line:
//   openssl kdf -keylen L -kdfopt digest:SHA384 -kdfopt mode:EXPAND_ONLY
//       -kdfopt hexkey:PRK -kdfopt hexinfo:INFO HKDF
// AES-GCM: the GCM specification's test cases 1, 3, 13 and 15 without
// associated data, and further answers of python3-cryptography:
//   AESGCM(key).encrypt(nonce, plaintext, None).hex()
#include "ASCipherSuite.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <memory>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Gives nullptr for an id that is not listed. The tests below use the result without a check, so
// an id put into one of their tables must be listed in ASCipherSuites::suites(). The suites stay
// with that list; no test deletes one.
ASCipherSuite *suite(quint16 id)
{
    for (ASCipherSuite *s : ASCipherSuites::suites()) {
        if (s->id() == id) {
            return s;
        }
    }
    return nullptr;
}

TEST(CipherSuites, ListsAndProperties)
{
    // An ASSERT, because at(0) and at(1) below would read past the end of a shorter list.
    ASSERT_EQ(ASCipherSuites::suites().size(), 2);
    EXPECT_EQ(ASCipherSuites::suites().at(0)->id(), 0x1301);
    EXPECT_EQ(ASCipherSuites::suites().at(1)->id(), 0x1302);
    // Comparing QLists also compares their order, so swapping the two suites fails here as well as
    // in the two lines above.
    EXPECT_EQ(ASCipherSuites::suiteIds(), (QList<quint16>{0x1301, 0x1302}));
    EXPECT_EQ(ASCipherSuites::supportedGroups(), QList<quint16>{23});
    EXPECT_EQ(ASCipherSuites::compressionMethods(), QList<quint8>{0});

    EXPECT_EQ(suite(0x1301)->keyLength(), 16);
    EXPECT_EQ(suite(0x1302)->keyLength(), 32);
    EXPECT_EQ(suite(0x1301)->ivLength(), 12);
    EXPECT_EQ(suite(0x1301)->name(), "AES_128_GCM_SHA256");
    EXPECT_EQ(suite(0x1302)->name(), "AES_256_GCM_SHA384");
    // The name lookup is static and goes beyond the listed suites: 0x1303 has a name although
    // suites() does not hold it. Ids without a name give an empty string, not an error.
    EXPECT_EQ(SSLASCipherSuite::nameOf(0x1303), "CHACHA20_POLY1305_SHA256");
    EXPECT_EQ(SSLASCipherSuite::nameOf(0x1304), "");
    EXPECT_EQ(SSLASCipherSuite::nameOf(0), "");
}

TEST(CipherSuites, HkdfExpandKnownAnswers)
{
    struct Case
    {
        quint16 suite;
        const char *prk;
        const char *info;
        // The output length in bytes, so okm holds twice as many hex digits: 42 bytes are 84
        // digits.
        int length;
        const char *okm;
    };
    // The lengths cover different block counts. With the 32-byte output of SHA-256, 42 takes two
    // blocks and 82 takes three, the last one cut to 18 bytes. With the 48 bytes of SHA-384, 48 is
    // exactly one block, and 100 is two blocks and 4 bytes, here with an empty info.
    const Case cases[] = {
        // RFC 5869 A.1
        {0x1301, "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5", "f0f1f2f3f4f5f6f7f8f9",
         42, "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        // RFC 5869 A.2
        {0x1301, "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e"
         "1e2e3e4e5e6e7"
         "e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3"
         "275600c2f09b8"
         "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        // openssl kdf, SHA-384
        {0x1302,
         "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f",
         "6b6573747277", 48,
         "ee9da992917bb24deaa2e069c75e12ba534e58238e3ef900f1c3914446047d904bffd11500856175bba561ce7ae42e31"},
        {0x1302,
         "a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0",
         "", 100,
         "8b788e89799c087da394b0de090ceb7ea7f7f1c877f532cd420c5105d0e8acd5fb105804e3a32e036828d88c23dd5b906e7"
         "4a11d1d776bdf"
         "8550e2257e21e2d92608483caaa1b924b7ad0b899cf18c2df83a0d77170fe1159224c796c2ca06cc33012c59"},
    };
    for (const Case &c : cases) {
        // toHex() writes lower-case digits, so the answers in the table must be lower case too.
        // The okm streamed after it tells which row failed.
        EXPECT_EQ(suite(c.suite)->hkdfExpand(hex(c.prk), hex(c.info), c.length).toHex(), QByteArray(c.okm))
            << c.okm;
    }
}

// HKDF-Expand numbers its blocks with a single byte starting at 1, so it can give at most 255
// blocks of the hash length: 255 * 32 = 8160 bytes for SHA-256 and 255 * 48 = 12240 for SHA-384.
TEST(CipherSuites, HkdfExpandRefusesWhatHkdfCannotGive)
{
    ASCipherSuite *sha256 = suite(0x1301);
    // Shows that the limit itself is still allowed, so the refusal of 8161 below marks the exact
    // border.
    EXPECT_EQ(sha256->hkdfExpand(hex("00"), {}, 255 * 32).size(), 255 * 32) << "the longest output";
    for (int length : {255 * 32 + 1, 0, -1}) {
        try {
            sha256->hkdfExpand(hex("00"), {}, length);
            // The expectations sit in the catch block, so without this line a call that returns
            // normally would pass unnoticed. It does not end the test, and the remaining lengths
            // are still tried.
            ADD_FAILURE() << "no exception for length " << length;
        } catch (const ASHKDFException &e) {
            EXPECT_EQ(e.code, 1002007);
            EXPECT_STREQ(e.what(), "SSLASCipherSuite: hkdf failed");
        }
    }
    // One byte over the SHA-384 limit: the border follows the hash of the suite and is not fixed
    // at 8160.
    EXPECT_THROW(suite(0x1302)->hkdfExpand(hex("00"), {}, 255 * 48 + 1), ASHKDFException);
}

TEST(CipherSuites, AeadKnownAnswers)
{
    struct Case
    {
        quint16 suite;
        const char *key;
        const char *nonce;
        const char *plaintext;
        // The ciphertext, as long as the plaintext, followed by the 16-byte tag. An empty
        // plaintext leaves just the tag, 32 digits; the one-byte plaintext "00" gives 17 bytes, 34
        // digits.
        const char *sealed;
    };
    // 64 bytes, four whole AES blocks, used with both key sizes. The first piece ends in the
    // middle of a byte, which does no harm because the compiler joins the pieces before hex()
    // decodes them.
    const char *gcmText =
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e244"
        "9a6b525b16aedf5aa0de657ba637b391aafd255";
    const Case cases[] = {
        // GCM test case 1
        {0x1301, "00000000000000000000000000000000", "000000000000000000000000", "",
         "58e2fccefa7e3061367f1d57a4e7455a"},
        // GCM test case 3
        {0x1301, "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", gcmText,
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba"
         "30b396a0a"
         "ac973d58e091473f59854d5c2af327cd64a62cf35abd2ba6fab4"},
        {0x1301, "000102030405060708090a0b0c0d0e0f", "101112131415161718191a1b", "00",
         "c48d4ef11fe6e2d920c4df1b9e2b7e78a7"},
        // GCM test case 13
        {0x1302, "0000000000000000000000000000000000000000000000000000000000000000",
         "000000000000000000000000", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        // GCM test case 15
        {0x1302, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
         "cafebabefacedbaddecaf888", gcmText,
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f"
         "61e6393ba"
         "7a0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
        {0x1302, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "a0a1a2a3a4a5a6a7a8a9aaab", "4b657374726f77", "ad7d0f5937a475723ae026a7263ef7de0c158e7b37fb9e"},
    };
    for (const Case &c : cases) {
        // Adds the expected bytes to each failure message in this round, so the failing row can be
        // found.
        SCOPED_TRACE(c.sealed);
        ASAead *aead = suite(c.suite)->createAead(hex(c.key));
        // The suite becomes the parent of the AEAD and outlives this test. The delete below
        // therefore frees it now instead of leaving it with the suite.
        EXPECT_EQ(aead->parent(), suite(c.suite));
        EXPECT_EQ(aead->nonceLength(), 12);
        EXPECT_EQ(aead->seal(hex(c.nonce), hex(c.plaintext)).toHex(), QByteArray(c.sealed));
        EXPECT_EQ(aead->open(hex(c.nonce), hex(c.sealed)).toHex(), QByteArray(c.plaintext));
        delete aead;
    }
}

TEST(CipherSuites, AeadRefusesBadInputWithoutReadingPastIt)
{
    const std::unique_ptr<ASAead> aead(suite(0x1301)->createAead(hex("000102030405060708090a0b0c0d0e0f")));
    const QByteArray nonce = hex("101112131415161718191a1b");
    // 7 bytes of text and 16 of tag, 23 in total: the flipping loop below changes text at 0 to 6
    // and tag at 7 to 22.
    const QByteArray sealed = aead->seal(nonce, QByteArrayLiteral("payload"));

    // Runs the call and checks both code and text of the exception. Returning without an exception
    // is reported as a failure too, since the checks in the catch block would then be skipped.
    auto expectCode = [](auto &&call, int code, const char *text) {
        try {
            call();
            ADD_FAILURE() << "no exception, expected " << code;
        } catch (const ASTLSException &e) {
            EXPECT_EQ(e.code, code);
            EXPECT_STREQ(e.what(), text);
        }
    };
    // An empty nonce and one byte to either side of the required 12.
    for (int size : {0, 11, 13}) {
        expectCode([&] { aead->seal(QByteArray(size, 1), "x"); }, 1001000,
                   "SSLASAead: incorrect nonce length");
        expectCode([&] { aead->open(QByteArray(size, 1), sealed); }, 1001000,
                   "SSLASAead: incorrect nonce length");
    }
    // Every byte flipped, in the text and in the tag, fails authentication.
    for (int i = 0; i < sealed.size(); ++i) {
        // A fresh copy for each position, so exactly one bit differs from the sealed data each
        // time.
        QByteArray tampered = sealed;
        tampered[i] = char(tampered[i] ^ 0x01);
        EXPECT_THROW(aead->open(nonce, tampered), ASAeadMessageAuthenticationException) << "byte " << i;
    }
    // Shorter than a tag: refused, never split below zero.
    for (int size = 0; size < 16; ++size) {
        // right() keeps the end of the sealed data, so the input is a piece of the genuine tag, or
        // nothing at size 0. It is answered like a failed authentication and not with a length
        // error of its own.
        expectCode([&] { aead->open(nonce, sealed.right(size)); }, 1001002,
                   "SSLASAead: message authentication failed");
    }
    // This nonce has the right length but is not the one used for sealing, so the failure comes
    // from the tag and not from the length check.
    EXPECT_THROW(aead->open(hex("000000000000000000000000"), sealed), ASAeadMessageAuthenticationException);

    // A key of the wrong length is refused, not read past its end.
    const std::unique_ptr<ASAead> shortKey(suite(0x1302)->createAead(hex("0001020304050607")));
    expectCode([&] { shortKey->seal(nonce, "x"); }, 1001003, "SSLASAead: incorrect key length");
    expectCode([&] { shortKey->open(nonce, sealed); }, 1001003, "SSLASAead: incorrect key length");
}

TEST(CipherSuites, SealAndOpenRoundTrip)
{
    for (ASCipherSuite *s : ASCipherSuites::suites()) {
        // Key and nonce are expanded to the lengths the suite itself reports, so the test needs no
        // numbers of its own for a further suite.
        const std::unique_ptr<ASAead> aead(
            s->createAead(s->hkdfExpand("secret", "key", int(s->keyLength()))));
        const QByteArray nonce = s->hkdfExpand("secret", "iv", int(s->ivLength()));
        // Nothing, a single byte, both sides of the 16-byte AES block, and two long texts, the
        // last one byte over 65536.
        for (int size : {0, 1, 15, 16, 17, 4096, 65537}) {
            QByteArray plaintext(size, Qt::Uninitialized);
            for (int i = 0; i < size; ++i) {
                // The buffer starts uninitialized and must be filled completely. The value wraps
                // at 256: for size 4096 and i = 40 the sum is 4376, stored as 24.
                plaintext[i] = char(i * 7 + size);
            }
            const QByteArray sealed = aead->seal(nonce, plaintext);
            EXPECT_EQ(sealed.size(), size + 16);
            EXPECT_EQ(aead->open(nonce, sealed), plaintext) << s->name().constData() << " " << size;
        }
    }
}

} // namespace
