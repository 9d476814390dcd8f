// DeriveKeys (50,000 iterations, 64 bytes) against OpenSSL's
// PKCS5_PBKDF2_HMAC with the same inputs, in one run. Prints the ratios at
// the end. On a shared machine run it with, e.g.,
//   --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
// so that the ratios come from medians of interleaved runs.

#include "uCryptography.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

const QString Password = QStringLiteral("correct horse battery staple");
const TBytes Salt{0x8f, 0x1c, 0x3e, 0x0a, 0x5b, 0x7d, 0x9e, 0x2f, 0x40, 0x61, 0x72, 0x83, 0x94, 0xa5, 0xb6, 0xc7};

TBytes OpenSslDerive()
{
    const QByteArray password = Password.toUtf8();
    TBytes out(64);
    PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), Salt.data(), int(Salt.size()), 50000, EVP_sha256(),
                      64, out.data());
    return out;
}

void BM_OpenSslPbkdf2(benchmark::State &AState)
{
    for (auto _ : AState)
        benchmark::DoNotOptimize(OpenSslDerive());
}

// Our PBKDF2 on one thread: the same 64 bytes, block after block.
void BM_OursOneThread(benchmark::State &AState)
{
    for (auto _ : AState)
        benchmark::DoNotOptimize(TCryptoManager::PBKDF2HMACSHA256(Password, Salt, 50000, 64));
}

// DeriveKeys as the program calls it: the two blocks on two threads.
void BM_DeriveKeysTwoThreads(benchmark::State &AState)
{
    TBytes aesKey, hmacKey;
    for (auto _ : AState) {
        TCryptoManager::DeriveKeys(Password, Salt, aesKey, hmacKey);
        benchmark::DoNotOptimize(aesKey.data());
    }
}

BENCHMARK(BM_OpenSslPbkdf2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OursOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DeriveKeysTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Keeps each benchmark's real time per iteration for the summary: the
// median when repetitions ran, else the single run.
class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &ARuns) override
    {
        for (const Run &r : ARuns) {
            const std::string name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                Times[name] = r.GetAdjustedRealTime();
                Medians[name] = true;
            } else if (r.run_type == Run::RT_Iteration && !Medians[name]) {
                Times[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(ARuns);
    }
    std::map<std::string, double> Times;
    std::map<std::string, bool> Medians;
};

} // namespace

int main(int argc, char **argv)
{
    TBytes aesKey, hmacKey;
    TCryptoManager::DeriveKeys(Password, Salt, aesKey, hmacKey);
    TBytes ours = aesKey;
    ours.insert(ours.end(), hmacKey.begin(), hmacKey.end());
    if (ours != OpenSslDerive() || ours != TCryptoManager::PBKDF2HMACSHA256(Password, Salt, 50000, 64)) {
        std::fprintf(stderr, "results differ from OpenSSL\n");
        return EXIT_FAILURE;
    }

    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto &t = reporter.Times;
    if (t.count("BM_OpenSslPbkdf2") && t.count("BM_OursOneThread") && t.count("BM_DeriveKeysTwoThreads")) {
        const double reference = t.at("BM_OpenSslPbkdf2");
        std::printf("\nResults identical to OpenSSL.\n");
        std::printf("one thread : %.2f x OpenSSL (goal <= 0.60)\n", t.at("BM_OursOneThread") / reference);
        std::printf("two threads: %.2f x OpenSSL (goal <= 0.35)\n", t.at("BM_DeriveKeysTwoThreads") / reference);
    }
    return EXIT_SUCCESS;
}
