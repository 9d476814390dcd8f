// A measuring tool, not part of the program: seals a text and files into a
// picture and writes a PNG, or opens such a PNG into a folder, timing each
// phase the way the window composes them. Usage: see bench/README.md.

#include "uCryptography.h"
#include "uPictureIO.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Records one (name, milliseconds) row per timed phase, in the order the phases ran; Print lists
// them with their sum.
class TPhases
{
public:
    template <typename TWork>
    auto Time(const char *AName, TWork AWork)
    {
        const auto start = std::chrono::steady_clock::now();
        // Taking the stop time in a destructor ends the phase after AWork's result exists, lets
        // one return statement serve both void and value-returning work, and still records a phase
        // that throws.
        struct TStop
        {
            TPhases *Owner;
            const char *Name;
            std::chrono::steady_clock::time_point Start;
            ~TStop()
            {
                Owner->FRows.emplace_back(
                    Name, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count());
            }
        } stop{this, AName, start};
        return AWork();
    }

    void Print() const
    {
        // The total is only the sum of the phases; untimed steps between them, such as making the
        // salt, wiping and writing the file, are left out.
        double total = 0;
        for (const auto &[name, ms] : FRows) {
            std::printf("  %-10s %10.2f ms\n", name, ms);
            total += ms;
        }
        std::printf("  %-10s %10.2f ms\n", "total", total);
    }

private:
    std::vector<std::pair<const char *, double>> FRows;
};

// Prints the message and exits with a failure status; being noreturn, it can end paths that would
// otherwise need a value, as in the extract lambda in Open.
[[noreturn]] void Fail(const QString &AMessage)
{
    std::fprintf(stderr, "bench_tool: %s\n", qPrintable(AMessage));
    std::exit(EXIT_FAILURE);
}

TBytes ReadFile(const QString &APath)
{
    QFile f(APath);
    if (!f.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read %1: %2").arg(APath, f.errorString()));
    const QByteArray data = f.readAll();
    return TBytes(data.begin(), data.end());
}

void WriteFile(const QString &APath, const TBytes &AData)
{
    QFile f(APath);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(reinterpret_cast<const char *>(AData.data()), qint64(AData.size())) != qint64(AData.size()))
        Fail(QStringLiteral("cannot write %1: %2").arg(APath, f.errorString()));
}

QImage LoadPicture(const QString &APath)
{
    QImageReader reader(APath);
    // An allocation limit of 0 turns off QImageReader's cap, so large pictures such as 6000 x 4000
    // are decoded instead of refused.
    reader.setAllocationLimit(0);
    QImage img = reader.read();
    if (img.isNull())
        Fail(QStringLiteral("cannot read the picture %1: %2").arg(APath, reader.errorString()));
    // Embedding and extraction work on ARGB32, so every decoded picture is converted first.
    return img.convertToFormat(QImage::Format_ARGB32);
}

std::int64_t Capacity(const QImage &AImg)
{
    // 6000 x 4000 gives 24000000 / 8 - 1000 = 2999000 bytes; pictures under 8000 pixels give 0.
    return std::max<std::int64_t>(0, std::int64_t(AImg.width()) * AImg.height() / 8 - 1000);
}

int Seal(const QStringList &AArgs)
{
    // seal PICTURE KEY OUT.png [--text TEXT | --text-file FILE] [FILE...]
    if (AArgs.size() < 3)
        Fail(QStringLiteral("seal needs a picture, a key and an output PNG"));
    // The key is trimmed in both Seal and Open, so leading or trailing spaces do not change the
    // derived keys or seed.
    const QString picturePath = AArgs[0], key = AArgs[1].trimmed(), outPath = AArgs[2];
    QString text;
    TAttachmentMap files;
    for (qsizetype i = 3; i < AArgs.size(); ++i) {
        // The last --text or --text-file wins; a --text with nothing after it falls through to the
        // else branch and is read as a file named --text.
        if (AArgs[i] == QLatin1String("--text") && i + 1 < AArgs.size()) {
            text = AArgs[++i];
        } else if (AArgs[i] == QLatin1String("--text-file") && i + 1 < AArgs.size()) {
            const TBytes t = ReadFile(AArgs[++i]);
            text = QString::fromUtf8(reinterpret_cast<const char *>(t.data()), qsizetype(t.size()));
        } else {
            // Attachments are stored under their file name, without the folder.
            files.insert(QFileInfo(AArgs[i]).fileName(), ReadFile(AArgs[i]));
        }
    }
    if (key.isEmpty())
        Fail(QStringLiteral("the key is empty"));

    TPhases phases;
    try {
        QImage img = phases.Time("decode", [&] { return LoadPicture(picturePath); });
        TBytes bundle = phases.Time("bundle", [&] { return TCryptoManager::BundleToZip(text, files); });
        // A fresh salt and IV on each run; DeriveKeys turns key and salt into both the AES and the
        // HMAC key.
        const TBytes salt = TCryptoManager::GenerateRandom16();
        const TBytes iv = TCryptoManager::GenerateRandom16();
        TBytes aesKey, hmacKey;
        phases.Time("derive", [&] { TCryptoManager::DeriveKeys(key, salt, aesKey, hmacKey); });
        TBytes cipher = phases.Time("encrypt", [&] { return TCryptoManager::EncryptAES256CBC(bundle, aesKey, iv); });
        const TBytes payload =
            phases.Time("mac", [&] { return TCryptoManager::BuildPayload(salt, iv, cipher, hmacKey); });
        // The intermediate secrets are wiped once the payload holds what it needs from them.
        for (TBytes *b : {&bundle, &aesKey, &hmacKey, &cipher})
            TCryptoManager::WipeBytes(*b);
        // Checked only now because the payload size is known only after building it, and before
        // embedding, so nothing is written when it does not fit.
        if (std::int64_t(payload.size()) > Capacity(img))
            Fail(QStringLiteral("too much data: %1 bytes, the picture holds %2").arg(payload.size()).arg(Capacity(img)));
        // The seed depends on the key alone, not on the salt, which lets Open locate the pixels
        // before it has read any salt.
        TBytes seed = phases.Time("seed", [&] { return TCryptoManager::DerivePixelSeed(key); });
        phases.Time("embed", [&] { TCryptoManager::EmbedBitsInBitmap(img, payload, seed); });
        TCryptoManager::WipeBytes(seed);
        const TBytes png = phases.Time("encode", [&] { return TPictureIO::EncodePng(img); });
        WriteFile(outPath, png);
        std::printf("sealed %zu payload bytes into %dx%d (capacity %lld bytes)\n", payload.size(), img.width(),
                    img.height(), static_cast<long long>(Capacity(img)));
    } catch (const Exception &e) {
        Fail(e.Message());
    }
    phases.Print();
    return EXIT_SUCCESS;
}

int Open(const QStringList &AArgs)
{
    // open PICTURE KEY OUT-FOLDER
    if (AArgs.size() != 3)
        Fail(QStringLiteral("open needs a picture, a key and an output folder"));
    const QString picturePath = AArgs[0], key = AArgs[1].trimmed(), outDir = AArgs[2];
    if (key.isEmpty())
        Fail(QStringLiteral("the key is empty"));

    TPhases phases;
    try {
        const QImage img = phases.Time("decode", [&] { return LoadPicture(picturePath); });
        TBytes seed = phases.Time("seed", [&] { return TCryptoManager::DerivePixelSeed(key); });
        const std::int64_t capacity = Capacity(img);
        if (capacity < TCryptoManager::PayloadHeaderSize)
            Fail(QStringLiteral("the picture is too small to hold anything"));
        const TBytes payload = phases.Time("extract", [&] {
            // Bytes 32 to 35 of the header form a big-endian length n: 00 00 01 00 gives 256.
            const TBytes header = TCryptoManager::ExtractBitsFromBitmap(img, TCryptoManager::PayloadHeaderBits, seed);
            const std::uint32_t n = (std::uint32_t(header[32]) << 24) | (std::uint32_t(header[33]) << 16) |
                                    (std::uint32_t(header[34]) << 8) | header[35];
            // With a wrong key these bytes are noise, so n is checked against the capacity before
            // the second, larger extraction.
            if (std::int64_t(n) > capacity)
                Fail(QStringLiteral("wrong key or no hidden data"));
            // The second extraction starts again from the first pixel of the order, and the result
            // is sliced from offset 0 below as header followed by n bytes.
            return TCryptoManager::ExtractBitsFromBitmap(img, std::int32_t(TCryptoManager::PayloadHeaderBits + 8 * n),
                                                         seed);
        });
        TCryptoManager::WipeBytes(seed);

        // Salt is bytes 0 to 15, IV bytes 16 to 31, and the cipher text runs from
        // PayloadHeaderSize to the end.
        const TBytes salt(payload.begin(), payload.begin() + 16), iv(payload.begin() + 16, payload.begin() + 32);
        const TBytes cipherText(payload.begin() + TCryptoManager::PayloadHeaderSize, payload.end());
        TBytes aesKey, hmacKey;
        phases.Time("derive", [&] { TCryptoManager::DeriveKeys(key, salt, aesKey, hmacKey); });
        const bool authentic = phases.Time("verify", [&] {
            // The tag covers the payload up to PayloadTagOffset followed by the cipher text, and
            // is compared with the 32 bytes stored at that offset.
            TBytes macInput(payload.begin(), payload.begin() + TCryptoManager::PayloadTagOffset);
            macInput.insert(macInput.end(), cipherText.begin(), cipherText.end());
            const TBytes tag = TCryptoManager::HMACSha256(macInput, hmacKey);
            // The differences of all 32 bytes are ORed together instead of stopping at the first
            // mismatch, so the loop always runs its full length.
            std::uint8_t diff = 0;
            for (int i = 0; i < 32; ++i)
                diff |= std::uint8_t(tag[std::size_t(i)] ^ payload[std::size_t(TCryptoManager::PayloadTagOffset + i)]);
            return diff == 0;
        });
        // Decryption only ever sees a payload whose tag matched; a wrong key ends here with the
        // same message as a bad length.
        if (!authentic)
            Fail(QStringLiteral("wrong key or no hidden data"));
        TBytes plain = phases.Time("decrypt", [&] { return TCryptoManager::DecryptAES256CBC(cipherText, aesKey, iv); });
        TCryptoManager::WipeBytes(aesKey);
        TCryptoManager::WipeBytes(hmacKey);
        QString text;
        TAttachmentMap files;
        phases.Time("unbundle", [&] { TCryptoManager::UnbundleFromZip(plain, text, files); });
        TCryptoManager::WipeBytes(plain);

        // mkpath creates the output folder and its attachments subfolder in one call and also
        // succeeds when they already exist.
        if (!QDir().mkpath(outDir + QStringLiteral("/attachments")))
            Fail(QStringLiteral("cannot create %1").arg(outDir));
        WriteFile(outDir + QStringLiteral("/text.txt"), TCryptoManager::TextToUtf8Bytes(text));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            WriteFile(outDir + QStringLiteral("/attachments/") + it.key(), it.value());
        std::printf("opened %zu payload bytes: %lld text characters, %lld attachments into %s\n", payload.size(),
                    static_cast<long long>(text.size()), static_cast<long long>(files.size()), qPrintable(outDir));
    } catch (const Exception &e) {
        Fail(e.Message());
    }
    phases.Print();
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // QCoreApplication supplies the arguments; the program name is dropped and the next argument
    // is taken as the mode.
    QStringList args = app.arguments().mid(1);
    const QString mode = args.isEmpty() ? QString() : args.takeFirst();
    if (mode == QLatin1String("seal"))
        return Seal(args);
    if (mode == QLatin1String("open"))
        return Open(args);
    std::fprintf(stderr, "usage: bench_tool seal PICTURE KEY OUT.png [--text TEXT | --text-file FILE] [FILE...]\n"
                         "       bench_tool open PICTURE.png KEY OUT-FOLDER\n");
    return EXIT_FAILURE;
}
