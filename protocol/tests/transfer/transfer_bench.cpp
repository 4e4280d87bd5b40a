// Throughput of what every transferred 512 KiB block costs: naming (SHA-1), the upload
// encoding (compression attempt, AES-256-CBC) and the checked download decoding, against
// OpenSSL's SHA-1 and AES-256-CBC on the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>

#include "protocol/sign/sign_request.h"
#include "protocol/transfer/block_codec.h"
#include "protocol/transfer/block_list.h"
#include "protocol/transfer/upload_bodies.h"

namespace {

constexpr size_t kBlock = 524288;

TransferKey Key() {
    TransferKey k;
    k.key = "0123456789abcdefghijklmnopqrstuv";
    k.iv = "IV-of-16-bytes!!";
    return k;
}

// range(0) == 0: random bytes (compression does not pay); 1: text.
const std::string& Block(int kind) {
    static const std::string noise = [] {
        std::mt19937 gen(42);
        std::string s(kBlock, '\0');
        for (auto& c : s) c = static_cast<char>(gen());
        return s;
    }();
    static const std::string text = [] {
        std::string s;
        std::mt19937 gen(7);
        while (s.size() < kBlock) s += "record " + std::to_string(gen() % 100000) + " of the daily report\n";
        s.resize(kBlock);
        return s;
    }();
    return kind == 0 ? noise : text;
}

void BM_BlockName(benchmark::State& state) {
    const std::string& data = Block(0);
    for (auto _ : state) benchmark::DoNotOptimize(BlockHashHex(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

// Naming, one compression attempt (kept only when it pays) and encryption for plain HTTP.
void BM_UploadBlock(benchmark::State& state) {
    const std::string& data = Block(static_cast<int>(state.range(0)));
    const TransferKey key = Key();
    std::string packed(kBlock + 1024, '\0');
    std::string wire;
    ZipSettings zip;
    zip.level = static_cast<int>(state.range(1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(BlockHashHex(data.data(), data.size()));
        bool givenUp = false;
        size_t packedLength = 0;
        WString rate;
        const bool zipped =
            TryCompressBody(data.data(), data.size(), u"report.txt", zip, givenUp,
                            reinterpret_cast<uint8_t*>(packed.data()), packed.size(), packedLength, rate);
        CSignRequest params;
        const std::string_view body =
            zipped ? std::string_view(packed.data(), packedLength) : std::string_view(data);
        benchmark::DoNotOptimize(EncryptBody(params, key, body, wire));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

// Decryption, inflation when compressed, size and hash checks.
void BM_DownloadBlock(benchmark::State& state) {
    const bool compressed = state.range(0) != 0;
    const std::string& data = Block(compressed ? 1 : 0);
    const TransferKey key = Key();
    std::string body = data;
    if (compressed) {
        std::string packed(kBlock + 1024, '\0');
        const size_t n = CompressBlock(data.data(), data.size(), 6, reinterpret_cast<uint8_t*>(packed.data()),
                                       packed.size());
        body = packed.substr(0, n);
    }
    std::string wire;
    EncryptTransferBody(key, body.data(), body.size(), wire);
    DownloadBlockSpec spec;
    spec.hash = BlockHashHex(data.data(), data.size());
    spec.size = kBlock;
    spec.encrypted = true;
    spec.compressed = compressed;
    std::string out;
    for (auto _ : state) {
        if (DecodeDownloadBlock(spec, key, wire, out) != BlockDecodeError::None)
            state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

// A block that does not shrink as a service sends it when compression was asked for over
// HTTPS: a zlib stream of stored blocks, taken apart, sized and hash-checked where it lies.
void BM_DownloadStoredBlock(benchmark::State& state) {
    const std::string& data = Block(0);
    std::string packed(kBlock + 1024, '\0');
    const size_t n =
        CompressBlock(data.data(), data.size(), 0, reinterpret_cast<uint8_t*>(packed.data()), packed.size());
    packed.resize(n);
    DownloadBlockSpec spec;
    spec.hash = BlockHashHex(data.data(), data.size());
    spec.size = kBlock;
    spec.compressed = true;
    const TransferKey key = Key();
    for (auto _ : state) {
        std::string buffer;  // a fresh one per block, as each reply has its own
        std::string_view bytes;
        if (DecodeDownloadBlockView(spec, key, packed, buffer, bytes) != BlockDecodeError::None)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

// The floor: OpenSSL's SHA-1 and AES-256-CBC over the same block.
void BM_OpenSslSha1Aes(benchmark::State& state) {
    const std::string& data = Block(0);
    const TransferKey key = Key();
    std::string out(kBlock + 32, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha1(), nullptr);
        int n1 = 0, n2 = 0;
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, (const unsigned char*)key.key.data(),
                           (const unsigned char*)key.iv.data());
        EVP_EncryptUpdate(ctx.get(), (unsigned char*)out.data(), &n1, (const unsigned char*)data.data(),
                          (int)data.size());
        EVP_EncryptFinal_ex(ctx.get(), (unsigned char*)out.data() + n1, &n2);
        benchmark::DoNotOptimize(digest);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

}  // namespace

BENCHMARK(BM_BlockName);
// (data: 0 random, 1 text; zip level: 0 off, 6 default)
BENCHMARK(BM_UploadBlock)->Args({0, 0})->Args({0, 6})->Args({1, 0})->Args({1, 6});
BENCHMARK(BM_DownloadBlock)->Arg(0)->Arg(1);
BENCHMARK(BM_DownloadStoredBlock);
BENCHMARK(BM_OpenSslSha1Aes);
BENCHMARK_MAIN();
