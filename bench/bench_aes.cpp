// AES-256-CBC throughput of the cipher stack against OpenSSL's EVP, same data,
// same run. Prints MB/s (10^6 bytes per second, best of several runs).

#include "uAesEngine.h"
#include "uBufferedBlockCipher.h"
#include "uCbcBlockCipher.h"
#include "uCipherParameters.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

namespace
{
// The stack as the payload code builds it, one message per call.
TBytes OurCbc(bool forEncryption, const TBytes &key, const TBytes &iv, const TBytes &input)
{
    // Builds the whole stack afresh on every call (AES engine inside CBC inside a PKCS#7-padded
    // buffered cipher), so each timed call includes setup and key scheduling, just as OpenSslCbc
    // makes a new context each time.
    auto cipher = std::make_shared<TPaddedBufferedBlockCipher>(
        std::make_shared<TCbcBlockCipher>(std::make_shared<TAesEngine>()), std::make_shared<TPkcs7Padding>());
    cipher->Init(forEncryption, std::make_shared<TParametersWithIV>(std::make_shared<TKeyParameter>(key), iv));
    // The buffer is sized by GetOutputSize, then cut to the count that ProcessBytes and DoFinal
    // report. DoFinal writes its last block at offset n.
    TBytes output(std::size_t(cipher->GetOutputSize(std::int32_t(input.size()))));
    std::int32_t n = cipher->ProcessBytes(input, 0, std::int32_t(input.size()), output, 0);
    n += cipher->DoFinal(output, n);
    output.resize(std::size_t(n));
    return output;
}

TBytes OpenSslCbc(bool forEncryption, const TBytes &key, const TBytes &iv, const TBytes &input)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Sixteen extra bytes leave room for the padding block that encryption adds; decryption yields
    // fewer bytes, and the resize to n1 + n2 drops the rest.
    TBytes output(input.size() + 16);
    int n1 = 0, n2 = 0;
    // If any step fails, the program prints a message and exits with status 1, so a broken cipher
    // is never timed.
    if (ctx == nullptr ||
        EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), forEncryption ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx, output.data(), &n1, input.data(), int(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, output.data() + n1, &n2) != 1) {
        std::fprintf(stderr, "OpenSSL failed\n");
        std::exit(1);
    }
    EVP_CIPHER_CTX_free(ctx);
    output.resize(std::size_t(n1 + n2));
    return output;
}

// Best rate over several runs of at least ~0.3 s each.
double MBps(const std::function<TBytes()> &run, std::size_t bytes)
{
    double best = 0;
    for (int rep = 0; rep < 5; ++rep) {
        int count = 0;
        const auto start = std::chrono::steady_clock::now();
        double seconds = 0;
        do {
            const TBytes out = run();
            // An empty result for non-empty input aborts, so a call that failed without a message
            // cannot pass as a fast one.
            if (out.empty() && bytes != 0)
                std::abort();
            ++count;
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (seconds < 0.3);
        // The rate is bytes × calls / seconds / 10^6. For example, 1 MiB (1,048,576 bytes) × 300
        // calls in 0.31 s gives about 1014.8 MB/s. Only the best of the five repetitions is kept.
        best = std::max(best, double(bytes) * count / seconds / 1e6);
    }
    return best;
}
} // namespace

int main()
{
    // A fixed seed gives the same key, IV and data on every run, so rates from different runs can
    // be compared.
    std::mt19937 rng(12345);
    auto random = [&rng](std::size_t n) {
        TBytes b(n);
        for (auto &v : b)
            v = std::uint8_t(rng());
        return b;
    };
    const TBytes key = random(32), iv = random(16);

    std::printf("%-10s %-8s %12s %12s %8s\n", "size", "dir", "ours MB/s", "EVP MB/s", "EVP/ours");
    for (std::size_t size : {std::size_t(1) << 20, std::size_t(16) << 20}) {
        const TBytes plain = random(size);
        const TBytes cipher = OpenSslCbc(true, key, iv, plain);
        // Correctness comes before timing: our encryption must match EVP's ciphertext byte for
        // byte, and our decryption must give back the plaintext.
        if (OurCbc(true, key, iv, plain) != cipher || OurCbc(false, key, iv, cipher) != plain) {
            std::fprintf(stderr, "results differ from OpenSSL\n");
            return 1;
        }
        for (bool enc : {true, false}) {
            const TBytes &in = enc ? plain : cipher;
            const double ours = MBps([&] { return OurCbc(enc, key, iv, in); }, size);
            const double evp = MBps([&] { return OpenSslCbc(enc, key, iv, in); }, size);
            // In the last column, a value above 1 means EVP was faster than our stack.
            std::printf("%-10s %-8s %12.1f %12.1f %8.2f\n", size == (std::size_t(1) << 20) ? "1 MiB" : "16 MiB",
                        enc ? "encrypt" : "decrypt", ours, evp, evp / ours);
        }
    }
    return 0;
}
