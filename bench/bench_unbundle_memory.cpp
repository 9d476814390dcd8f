// A measuring tool, not part of the program: how much memory opening a sealed
// payload takes whose bundle inflates to far more than it holds. "make"
// seals zeros (and a text) under a fixed key into a file; "open" opens that
// file the way the open task does and prints the outcome and the peak
// resident memory. Usage: see bench/README.md.

#include "BenchMemory.h"
#include "uCryptography.h"

#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// One fixed key for make and open, so a file made by one run opens in another.
const QString KKey = QStringLiteral("bench unbundle memory");

[[noreturn]] void Fail(const QString &AMessage)
{
    std::fprintf(stderr, "bench_unbundle_memory: %s\n", qPrintable(AMessage));
    std::exit(EXIT_FAILURE);
}

int Make(const QString &APath, long long AMiB, const QString &AText)
{
    if (AMiB < 0)
        Fail(QStringLiteral("the size must not be negative"));
    TAttachmentMap files;
    // The size is shifted from MiB into bytes: 512 gives 536870912 zero bytes.
    files.insert(QStringLiteral("zeros.bin"), TBytes(std::size_t(AMiB) << 20, 0));
    TBytes bundle = TCryptoManager::BundleToZip(AText, files);
    files.clear();
    const TBytes salt = TCryptoManager::GenerateRandom16();
    const TBytes iv = TCryptoManager::GenerateRandom16();
    TBytes aesKey, hmacKey;
    TCryptoManager::DeriveKeys(KKey, salt, aesKey, hmacKey);
    // The raw payload goes to the file, not into a picture, so open can hand it straight to
    // OpenPayload.
    const TBytes payload =
        TCryptoManager::BuildPayload(salt, iv, TCryptoManager::EncryptAES256CBC(bundle, aesKey, iv), hmacKey);
    QFile f(APath);
    if (!f.open(QIODevice::WriteOnly)
        || f.write(reinterpret_cast<const char *>(payload.data()), qint64(payload.size())) != qint64(payload.size()))
        Fail(QStringLiteral("cannot write %1: %2").arg(APath, f.errorString()));
    std::printf("%s: %lld MiB of zeros, text of %lld characters; bundle %zu bytes, payload %zu bytes\n",
                qPrintable(APath), AMiB, static_cast<long long>(AText.size()), bundle.size(), payload.size());
    return EXIT_SUCCESS;
}

int Open(const QString &APath)
{
    QFile f(APath);
    if (!f.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read %1: %2").arg(APath, f.errorString()));
    TBytes payload(std::size_t(f.size()));
    if (f.read(reinterpret_cast<char *>(payload.data()), qint64(payload.size())) != qint64(payload.size()))
        Fail(QStringLiteral("cannot read %1: %2").arg(APath, f.errorString()));
    f.close();

    // Resident memory before opening. Clearing the refs restarts the VmHWM high-water mark, so the
    // peak read below covers only the open; if the reset fails, a warning is printed and the peak
    // may include earlier use.
    const double before = ProcessMemoryMiB("VmRSS");
    if (!ResetPeakMemory())
        std::fprintf(stderr, "cannot reset the peak (/proc/self/clear_refs)\n");
    const auto start = std::chrono::steady_clock::now();
    std::size_t inflated = 0;
    QString outcome;
    try {
        TOpenedPayload opened = TCryptoManager::OpenPayload(payload, KKey);
        // The inflated size counts the text as UTF-8 plus the bytes of every attachment.
        inflated = std::size_t(opened.Text.toUtf8().size());
        for (const TBytes &content : std::as_const(opened.Attachments))
            inflated += content.size();
        outcome = QStringLiteral("opened: %1 attachment(s)").arg(opened.Attachments.size());
        TCryptoManager::WipeBytes(opened.Bundle);
    } catch (const EDecryptionException &e) {
        outcome = QStringLiteral("refused as a decryption error: ") + e.Message();
    } catch (const Exception &e) {
        outcome = QStringLiteral("refused: ") + e.Message();
    } catch (const std::exception &e) {
        outcome = QStringLiteral("failed: ") + QString::fromLocal8Bit(e.what());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = ProcessMemoryMiB("VmHWM");
    const double inflatedMiB = double(inflated) / (1 << 20);
    std::printf("%s\n", qPrintable(outcome));
    std::printf("payload %zu bytes, inflated %zu bytes (%.1f MiB), %.2f s\n", payload.size(), inflated, inflatedMiB,
                seconds);
    std::printf("resident before %.1f MiB, peak %.1f MiB, peak - before %.1f MiB", before, peak, peak - before);
    // A refused run leaves inflated at 0, and the ratio is skipped instead of dividing by zero.
    // For example, a 600 MiB rise over 512 MiB inflated prints 1.172.
    if (inflated > 0)
        std::printf(" = %.3f x inflated", (peak - before) / inflatedMiB);
    std::printf("\n");
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char **argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // make takes FILE and MIB plus an optional TEXT; atoll gives 0 for a non-numeric size, which
    // seals an empty zeros.bin.
    if (mode == QLatin1String("make") && (argc == 4 || argc == 5))
        return Make(QString::fromLocal8Bit(argv[2]), std::atoll(argv[3]),
                    argc == 5 ? QString::fromLocal8Bit(argv[4]) : QString());
    if (mode == QLatin1String("open") && argc == 3)
        return Open(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: bench_unbundle_memory make FILE MIB [TEXT]\n"
                         "       bench_unbundle_memory open FILE\n");
    return EXIT_FAILURE;
}
