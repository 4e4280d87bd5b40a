// MD5, SHA-1 and AES-256-CBC throughput of our implementations against OpenSSL's, on the
// 512 KiB blocks that transfers hash and encrypt, and the fast check next to SHA-1.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "foundation/crypto/aes_cipher.h"
#include "foundation/crypto/fast_check.h"
#include "foundation/crypto/hash.h"

namespace {

// Times digests and AES over one block per iteration and reports bytes per second. All benchmarks
// read the same block from Block(), and the AES ones share a fixed key and IV, so our code and
// OpenSSL get equal input. DoNotOptimize keeps the compiler from dropping results that nobody
// reads. The decrypt benchmarks prepare their cipher text before the timed loop, so encryption
// doesn't count in their figures.
constexpr size_t kBlock = 524288;

// Filled on the first call and kept for the whole run. The fixed seed gives the same bytes in
// every run, and callers fetch the block before their loop, so filling it isn't timed.
const std::vector<uint8_t>& Block() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(kBlock);
        std::mt19937 gen(42);
        for (auto& b : v) b = static_cast<uint8_t>(gen());
        return v;
    }();
    return data;
}

void BM_Md5_Own(benchmark::State& state) {
    const auto& data = Block();
    for (auto _ : state) {
        uint8_t out[16];
        Md5Digest(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void BM_Md5_OpenSSL(benchmark::State& state) {
    const auto& data = Block();
    for (auto _ : state) {
        unsigned char out[16];
        unsigned len = 0;
        EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void BM_Sha1_Own(benchmark::State& state) {
    const auto& data = Block();
    for (auto _ : state) {
        uint8_t out[20];
        Sha1Digest(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
    // Records which SHA-1 path is reported as in use, since figures from machines with and without
    // the SHA extensions can't be compared directly.
    state.SetLabel(Sha1UsesShaExtensions() ? "sha-ni" : "portable");
}

void BM_FastCheck64(benchmark::State& state) {
    const auto& data = Block();
    for (auto _ : state) benchmark::DoNotOptimize(FastCheck64(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void BM_Sha1_OpenSSL(benchmark::State& state) {
    const auto& data = Block();
    for (auto _ : state) {
        unsigned char out[20];
        unsigned len = 0;
        EVP_Digest(data.data(), data.size(), out, &len, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

// The switch isn't tied to one digest object, so it is put back afterwards; otherwise later SHA-1
// benchmarks would run with it still set.
void BM_Sha1_OwnPortable(benchmark::State& state) {
    Sha1UsePortableForTesting(true);
    BM_Sha1_Own(state);
    Sha1UsePortableForTesting(false);
}

const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Nine values are given; the remaining seven bytes are zero.
const uint8_t kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};

void BM_Aes256CbcEncrypt_Own(benchmark::State& state) {
    const auto& data = Block();
    // Padding makes the output longer than the input: 524288 is a multiple of 16, so a whole block
    // is added and 524304 bytes come out.
    std::vector<uint8_t> out(kBlock + 64);
    AesCipher c;
    // The key is set up once, outside the timed loop; each EncryptPadded call starts again from
    // the same IV.
    c.MakeKey(AES_MODE_CBC, AES_ENCRYPT, kKey, AES_KEY_256, kIv);
    for (auto _ : state) benchmark::DoNotOptimize(c.EncryptPadded(data.data(), kBlock, out.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void BM_Aes256CbcEncrypt_OpenSSL(benchmark::State& state) {
    const auto& data = Block();
    std::vector<uint8_t> out(kBlock + 64);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n1 = 0, n2 = 0;
        // Final ends the message, so the context is started anew for each block. Key setup is
        // therefore part of this figure, unlike in the benchmark of our own cipher.
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIv);
        EVP_EncryptUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(kBlock));
        // Update has written n1 = 524288 bytes, and Final puts the 16 bytes of padding behind
        // them.
        EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
        benchmark::DoNotOptimize(n2);
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void BM_Aes256CbcDecrypt_Own(benchmark::State& state) {
    const auto& data = Block();
    std::vector<uint8_t> cipher(kBlock + 64), out(kBlock + 64);
    // An AesCipher is keyed for one direction, so encrypting and decrypting take two objects.
    AesCipher e, d;
    e.MakeKey(AES_MODE_CBC, AES_ENCRYPT, kKey, AES_KEY_256, kIv);
    d.MakeKey(AES_MODE_CBC, AES_DECRYPT, kKey, AES_KEY_256, kIv);
    const int len = e.EncryptPadded(data.data(), kBlock, cipher.data());
    for (auto _ : state) benchmark::DoNotOptimize(d.DecryptPadded(cipher.data(), len, out.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void BM_Aes256CbcDecrypt_OpenSSL(benchmark::State& state) {
    const auto& data = Block();
    std::vector<uint8_t> cipher(kBlock + 64), out(kBlock + 64);
    // Our cipher makes the input here too, so both decrypt benchmarks work on the same 524304
    // bytes.
    AesCipher e;
    e.MakeKey(AES_MODE_CBC, AES_ENCRYPT, kKey, AES_KEY_256, kIv);
    const int len = e.EncryptPadded(data.data(), kBlock, cipher.data());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n1 = 0, n2 = 0;
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIv);
        EVP_DecryptUpdate(ctx, out.data(), &n1, cipher.data(), len);
        // Update holds back the last block until Final has checked its padding. That block is all
        // padding here, so n2 is 0.
        EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2);
        benchmark::DoNotOptimize(n2);
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

}  // namespace

BENCHMARK(BM_Md5_Own);
BENCHMARK(BM_Md5_OpenSSL);
BENCHMARK(BM_Sha1_Own);
BENCHMARK(BM_Sha1_OpenSSL);
BENCHMARK(BM_Sha1_OwnPortable);
BENCHMARK(BM_FastCheck64);
BENCHMARK(BM_Aes256CbcEncrypt_Own);
BENCHMARK(BM_Aes256CbcEncrypt_OpenSSL);
BENCHMARK(BM_Aes256CbcDecrypt_Own);
BENCHMARK(BM_Aes256CbcDecrypt_OpenSSL);

BENCHMARK_MAIN();
