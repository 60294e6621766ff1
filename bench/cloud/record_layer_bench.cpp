// The record layer's cost per 1400-byte frame (the size of a video datagram)
// against bare EVP AES-128-GCM over the same bytes, in the same run.
//
//   SealFrame / BareGcmEncrypt  framing + sealing (header copy, GCM, tag,
//                               check word) over the cipher alone
//   OpenFrame / BareGcmDecrypt  opening over the cipher alone
//
// The bare cipher reuses one keyed context and sets only the nonce per frame,
// as a tuned sender would.
#include "VELKLinkMessageBase.h"
#include "VELKLinkMessageFactory.h"

#include <QByteArray>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

namespace {

constexpr int BodyBytes = 1400;
const QByteArray key1(16, 'a'), iv1(12, 'b'), key2(16, 'c'), iv2(12, 'd');

QByteArray plainFrame()
{
    QByteArray f;
    VELKLinkBytes::appendU16(f, 0xCA12);
    VELKLinkBytes::appendU16(f, 0);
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

void SealFrame(benchmark::State &state)
{
    VELKLinkMessageFactory factory;
    factory.setSessionKeys(key1, iv1, key2, iv2);
    const QByteArray plain = plainFrame();
    for (auto _ : state) {
        QByteArray sealed = factory.sealFrame(plain);
        benchmark::DoNotOptimize(sealed.constData());
    }
    state.SetBytesProcessed(state.iterations() * BodyBytes);
}
BENCHMARK(SealFrame);

void OpenFrame(benchmark::State &state)
{
    VELKLinkMessageFactory sender;
    sender.setSessionKeys(key1, iv1, key2, iv2);
    VELKLinkMessageFactory receiver;
    receiver.setSessionKeys(key2, iv2, key1, iv1);
    const QByteArray sealed = sender.sealFrame(plainFrame());
    for (auto _ : state) {
        QByteArray opened = receiver.openFrame(sealed);
        benchmark::DoNotOptimize(opened.constData());
    }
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
    for (auto _ : state) {
        EVP_DecryptInit_ex2(c.ctx, nullptr, nullptr, iv, nullptr);
        EVP_DecryptUpdate(c.ctx, c.out, &n, ct, BodyBytes);
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
        const int ok = EVP_DecryptFinal_ex(c.ctx, c.out + n, &f);
        benchmark::DoNotOptimize(ok);
    }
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
