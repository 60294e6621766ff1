// The record layer's cost per 1400-byte frame (the size of a video datagram)
// against bare EVP AES-128-GCM over the same bytes, in the same run.
//
//   SealFrame / BareGcmEncrypt  framing + sealing over the cipher alone
//   OpenFrame / BareGcmDecrypt  opening over the cipher alone
//
// Both sides encrypt (or decrypt and authenticate) the same 1400 body bytes
// with the same key, a 12-byte nonce and a 16-byte tag. What the record layer does on top
// (and the label of each benchmark says): builds the nonce from the header,
// allocates the sealed frame, copies the header, writes the tag, the check
// word (CRC-16 of the frame) and the end marker; opening builds the nonce,
// allocates the opened frame, copies header and trailer and rewrites the
// length word (the check word is the link's to check). The bare cipher reuses
// one keyed context and writes into a fixed buffer, as a tuned sender would.
//
// What is timed is checked after the loop: the last sealed frame opens to
// the plain frame, every opening succeeds and the last gives the plain frame
// back, the bare cipher's output decrypts and authenticates.
#include "VELKLinkMessageBase.h"
#include "VELKLinkMessageFactory.h"

#include <QByteArray>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>

namespace {

constexpr int BodyBytes = 1400;
const QByteArray key1(16, 'a'), iv1(12, 'b'), key2(16, 'c'), iv2(12, 'd');

QByteArray plainFrame()
{
    QByteArray f;
    VELKLinkBytes::appendU16(f, 0xCA12);
    VELKLinkBytes::appendU16(f, 12 + BodyBytes + 4); // length word
    VELKLinkBytes::appendU16(f, 0x00C0);
    VELKLinkBytes::appendU16(f, 0x1234);
    VELKLinkBytes::appendU16(f, 0);
    VELKLinkBytes::appendU16(f, 0);
    for (int i = 0; i < BodyBytes; ++i) {
        f.append(char(i * 31));
    }
    VELKLinkBytes::appendU16(f, 0);
    VELKLinkBytes::appendU16(f, 0x0D0A);
    return f;
}

// An opened frame keeps the sender's check word (computed over the
// ciphertext); everything else must be the plain frame's.
bool opensTo(const QByteArray &opened, const QByteArray &plain)
{
    return opened.size() == plain.size() && opened.left(plain.size() - 4) == plain.left(plain.size() - 4) &&
           opened.right(2) == plain.right(2);
}

void SealFrame(benchmark::State &state)
{
    VELKLinkMessageFactory factory;
    factory.setSessionKeys(key1, iv1, key2, iv2);
    VELKLinkMessageFactory receiver;
    receiver.setSessionKeys(key2, iv2, key1, iv1);
    const QByteArray plain = plainFrame();
    QByteArray sealed;
    for (auto _ : state) {
        sealed = factory.sealFrame(plain);
        benchmark::DoNotOptimize(sealed.constData());
    }
    if (sealed.size() != plain.size() + 16 || !opensTo(receiver.openFrame(sealed), plain)) {
        state.SkipWithError("the sealed frame does not open to the plain frame");
        return;
    }
    state.SetLabel("+ nonce, allocation, header, tag, check word");
    state.SetBytesProcessed(state.iterations() * BodyBytes);
}
BENCHMARK(SealFrame);

void OpenFrame(benchmark::State &state)
{
    VELKLinkMessageFactory sender;
    sender.setSessionKeys(key1, iv1, key2, iv2);
    VELKLinkMessageFactory receiver;
    receiver.setSessionKeys(key2, iv2, key1, iv1);
    const QByteArray plain = plainFrame();
    const QByteArray sealed = sender.sealFrame(plain);
    int64_t wrong = 0;
    for (auto _ : state) {
        QByteArray opened = receiver.openFrame(sealed);
        benchmark::DoNotOptimize(opened.constData());
        wrong += opened.size() != plain.size();
    }
    if (wrong != 0 || !opensTo(receiver.openFrame(sealed), plain)) {
        state.SkipWithError("an opening did not give the plain frame back");
        return;
    }
    state.SetLabel("+ nonce, allocation, header and trailer");
    state.SetBytesProcessed(state.iterations() * BodyBytes);
}
BENCHMARK(OpenFrame);

struct BareCipher
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    unsigned char out[2048];
    unsigned char tag[16];
    ~BareCipher()
    {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
    // True when out and tag decrypt and authenticate to `body`.
    bool decrypts(const QByteArray &key, const QByteArray &iv, const QByteArray &body) const
    {
        EVP_CIPHER_CTX *d = EVP_CIPHER_CTX_new();
        unsigned char plain[BodyBytes + 16];
        unsigned char expectedTag[16];
        std::memcpy(expectedTag, tag, sizeof tag);
        int n = 0, f = 0;
        const bool ok =
            EVP_DecryptInit_ex2(d, cipher, reinterpret_cast<const unsigned char *>(key.constData()),
                                reinterpret_cast<const unsigned char *>(iv.constData()), nullptr) == 1 &&
            EVP_DecryptUpdate(d, plain, &n, out, BodyBytes) == 1 &&
            EVP_CIPHER_CTX_ctrl(d, EVP_CTRL_GCM_SET_TAG, 16, expectedTag) == 1 &&
            EVP_DecryptFinal_ex(d, plain + n, &f) == 1 && n + f == BodyBytes &&
            std::memcmp(plain, body.constData(), BodyBytes) == 0;
        EVP_CIPHER_CTX_free(d);
        return ok;
    }
};

void BareGcmEncrypt(benchmark::State &state)
{
    BareCipher c;
    const QByteArray body = plainFrame().mid(12, BodyBytes);
    const auto *in = reinterpret_cast<const unsigned char *>(body.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(iv1.constData());
    EVP_EncryptInit_ex2(c.ctx, c.cipher, reinterpret_cast<const unsigned char *>(key1.constData()), iv,
                        nullptr);
    for (auto _ : state) {
        int n = 0, f = 0;
        EVP_EncryptInit_ex2(c.ctx, nullptr, nullptr, iv, nullptr);
        EVP_EncryptUpdate(c.ctx, c.out, &n, in, BodyBytes);
        EVP_EncryptFinal_ex(c.ctx, c.out + n, &f);
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, 16, c.tag);
        benchmark::DoNotOptimize(c.tag);
    }
    if (!c.decrypts(key1, iv1, body)) {
        state.SkipWithError("the ciphertext does not decrypt to the body");
        return;
    }
    state.SetLabel("cipher alone, fixed buffer");
    state.SetBytesProcessed(state.iterations() * BodyBytes);
}
BENCHMARK(BareGcmEncrypt);

void BareGcmDecrypt(benchmark::State &state)
{
    BareCipher c;
    const QByteArray body = plainFrame().mid(12, BodyBytes);
    const auto *key = reinterpret_cast<const unsigned char *>(key1.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(iv1.constData());
    unsigned char ct[BodyBytes];
    unsigned char tag[16];
    int n = 0, f = 0;
    EVP_EncryptInit_ex2(c.ctx, c.cipher, key, iv, nullptr);
    EVP_EncryptUpdate(c.ctx, ct, &n, reinterpret_cast<const unsigned char *>(body.constData()), BodyBytes);
    EVP_EncryptFinal_ex(c.ctx, ct + n, &f);
    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_DecryptInit_ex2(c.ctx, c.cipher, key, iv, nullptr);
    int64_t refused = 0;
    for (auto _ : state) {
        EVP_DecryptInit_ex2(c.ctx, nullptr, nullptr, iv, nullptr);
        EVP_DecryptUpdate(c.ctx, c.out, &n, ct, BodyBytes);
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
        refused += EVP_DecryptFinal_ex(c.ctx, c.out + n, &f) != 1;
    }
    if (refused != 0 || std::memcmp(c.out, body.constData(), BodyBytes) != 0) {
        state.SkipWithError("the ciphertext did not authenticate or decrypt to the body");
        return;
    }
    state.SetLabel("cipher alone, fixed buffer");
    state.SetBytesProcessed(state.iterations() * BodyBytes);
}
BENCHMARK(BareGcmDecrypt);

void CheckWord(benchmark::State &state)
{
    const QByteArray frame = plainFrame();
    for (auto _ : state) {
        benchmark::DoNotOptimize(VELKLinkMessageFactory::checkWord(frame.constData() + 2, BodyBytes + 26));
    }
    state.SetBytesProcessed(state.iterations() * (BodyBytes + 26));
}
BENCHMARK(CheckWord);

} // namespace

BENCHMARK_MAIN();
