// Save and open of a full-capacity document in a 4000 x 3000 picture, phase
// by phase, through the code the window's tasks run; and the PNG writer's
// compression settings side by side.
//
//   bench_app_save [width height]

#include "BenchPictures.h"
#include "uContainer.h"
#include "uCryptography.h"
#include "uPictureIO.h"
#include "uSealWork.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

double Ms(const std::function<void()> &AWork)
{
    // Times with a monotonic nanosecond clock and returns milliseconds.
    QElapsedTimer t;
    t.start();
    AWork();
    return double(t.nsecsElapsed()) / 1e6;
}

void Row(const char *AName, double AMs, const char *ANote = "")
{
    std::printf("  %-34s %9.1f ms  %s\n", AName, AMs, ANote);
}

// For each Qt compression setting, times one encode of APicture and one decode of the result. A
// setting of -1 leaves Qt's default. The program's own writer is timed last, for size and encode
// time only.
void CompareCompression(const QImage &APicture)
{
    std::printf("\nPNG writer settings on the sealed picture (QImageWriter::setCompression;\n"
                "Qt maps 0-100 to zlib levels 0-9):\n");
    // Qt maps these settings to zlib levels; 10 to 50 cover the low levels, where time differs
    // most.
    const int settings[] = {-1, 10, 20, 30, 40, 50};
    for (int c : settings) {
        QByteArray png;
        const double ms = Ms([&] { png = QtPng(APicture, c); });
        QImage back;
        // The decode is timed on the bytes just encoded, so each setting's decode cost sits next
        // to its size.
        const double decodeMs = Ms([&] { back.loadFromData(png, "png"); });
        std::printf("  compression %3d%s: encode %7.1f ms, %6.2f MB, decode %6.1f ms\n", c,
                    c < 0 ? " (Qt default)" : "             ", ms, png.size() / 1e6, decodeMs);
    }
    TBytes ours;
    const double ms = Ms([&] { ours = TPictureIO::EncodePng(APicture); });
    std::printf("  the program's own writer:        encode %7.1f ms, %6.2f MB\n", ms, ours.size() / 1e6);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int width = argc >= 3 ? std::atoi(argv[1]) : 4000;
    const int height = argc >= 3 ? std::atoi(argv[2]) : 3000;
    QTemporaryDir dir;
    // One fixed passphrase is used for the save and the open, so the open's key derivation and tag
    // check must match the save.
    const QString key = QStringLiteral("correct horse battery staple");

    QImage picture = PhotoLike(width, height);
    // The product is formed in 64 bits, so large pictures cannot overflow int. For 4000 x 3000
    // this gives 12,000,000 / 8 - 1000 = 1,499,000 bytes. Small pictures clamp to 0.
    const std::int64_t capacity = std::max<std::int64_t>(0, std::int64_t(width) * height / 8 - 1000);
    const TAttachmentMap content = FullCapacityContent(capacity);
    std::printf("picture %d x %d, capacity %lld bytes\n", width, height, static_cast<long long>(capacity));

    // After the loop this holds the picture sealed in the .qmr pass. CompareCompression encodes
    // it.
    QImage sealed;
    for (const char *ext : {".png", ".qmr"}) {
        const QString path = dir.filePath(QStringLiteral("doc") + QLatin1String(ext));
        QImage onScreen = picture;
        // Detaching gives onScreen its own pixels, so Embed changes only this copy. The unsealed
        // picture stays intact for the next pass.
        onScreen.detach();

        std::printf("\nSave to %s\n", ext);
        TBytes bundle, salt, iv, aesKey, hmacKey, cipher, payload, fileBytes;
        // total adds up every step. ours adds only the steps flagged AOurs, and png only those
        // flagged APng. PBKDF2 is in neither, so ours excludes both key derivation and PNG coding.
        double total = 0, ours = 0, png = 0;
        // Runs one phase, prints its row and adds its time to the running sums. ANote only labels
        // the thread the window runs that phase on; here every step runs on the calling thread.
        auto step = [&](const char *AName, bool AOurs, bool APng, const std::function<void()> &AWork,
                        const char *ANote = "") {
            const double ms = Ms(AWork);
            Row(AName, ms, ANote);
            total += ms;
            ours += AOurs ? ms : 0;
            png += APng ? ms : 0;
        };
        // Each pass seals content afresh, with new salt and IV, so the two file types are timed on
        // equal work.
        step("bundle (ZIP)", true, false, [&] { bundle = TCryptoManager::BundleToZip(QString(), content); },
             "pool thread");
        step("salt, IV", true, false, [&] {
            salt = TCryptoManager::GenerateRandom16();
            iv = TCryptoManager::GenerateRandom16();
        });
        step("derive keys (PBKDF2 50,000)", false, false,
             [&] { TCryptoManager::DeriveKeys(key, salt, aesKey, hmacKey); }, "pool thread");
        step("encrypt + payload (AES, HMAC)", true, false, [&] {
            cipher = TCryptoManager::EncryptAES256CBC(bundle, aesKey, iv);
            payload = TCryptoManager::BuildPayload(salt, iv, cipher, hmacKey);
        }, "pool thread");
        std::printf("  payload %zu bytes (%.2f%% of capacity)\n", payload.size(), 100.0 * payload.size() / capacity);
        step("seed + embed", true, false, [&] { TSealWork::Embed(onScreen, payload, key); }, "GUI thread");
        sealed = onScreen;
        // A .qmr file wraps the PNG in a container ZIP; a .png file is the bare encoded picture.
        if (QLatin1String(ext) == QLatin1String(".qmr"))
            step("encode PNG + container ZIP", false, true, [&] {
                fileBytes = TContainerFile::Build(onScreen, TContainerFile::EntryName(path, QString()));
            }, "pool thread");
        else
            step("encode PNG", false, true,
                 [&] { fileBytes = TSealWork::EncodePicture(onScreen, TSealWork::TWriteKind::Png); }, "pool thread");
        step("write file (temporary + rename)", true, false, [&] { TPictureIO::WriteWholeFile(path, fileBytes); },
             "GUI thread");
        std::printf("  %-34s %9.1f ms  (file %.2f MB)\n", "total", total, fileBytes.size() / 1e6);
        std::printf("  %-34s %9.1f ms  vs PNG coding %.1f ms\n", "ours (no PBKDF2, no PNG)", ours, png);

        std::printf("Open of %s\n", ext);
        // The sums are reset so the open gets its own totals, apart from the save's.
        total = ours = png = 0;
        TBytes read, extracted, plain;
        QImage loaded;
        step("read file", true, false, [&] { read = TPictureIO::ReadWholeFile(path); }, "GUI thread");
        if (QLatin1String(ext) == QLatin1String(".qmr"))
            step("container + decode PNG", false, true, [&] { loaded = TContainerFile::Read(read).Picture; },
                 "pool thread");
        else
            step("decode PNG", false, true, [&] { loaded = TPictureIO::Decode(read); }, "pool thread");
        step("seed + extract", true, false,
             [&] { TSealWork::ExtractPayload(loaded, key, capacity, extracted); }, "GUI thread");
        // The extracted payload is split by fixed offsets: bytes 0-15 are the salt, 16-31 the IV,
        // and the ciphertext starts at 68. The tag check reads the tag at 36, so bytes 32-35 are
        // covered by the tag but are not used here.
        const TBytes s(extracted.begin(), extracted.begin() + 16);
        const TBytes v(extracted.begin() + 16, extracted.begin() + 32);
        const TBytes c(extracted.begin() + 68, extracted.end());
        step("derive keys (PBKDF2 50,000)", false, false, [&] { TCryptoManager::DeriveKeys(key, s, aesKey, hmacKey); },
             "pool thread");
        step("verify tag (HMAC)", true, false, [&] {
            // The HMAC input is the first 36 bytes followed by the ciphertext. A mismatch is only
            // printed, and the timing run goes on.
            TBytes mac(36 + c.size());
            std::copy(extracted.begin(), extracted.begin() + 36, mac.begin());
            std::copy(c.begin(), c.end(), mac.begin() + 36);
            const TBytes tag = TCryptoManager::HMACSha256(mac, hmacKey);
            if (!std::equal(tag.begin(), tag.end(), extracted.begin() + 36))
                std::printf("  TAG MISMATCH\n");
        }, "pool thread");
        step("decrypt", true, false, [&] { plain = TCryptoManager::DecryptAES256CBC(c, aesKey, v); }, "pool thread");
        QString text;
        TAttachmentMap back;
        step("unbundle", true, false, [&] { TCryptoManager::UnbundleFromZip(plain, text, back); }, "pool thread");
        // Compares the unbundled attachments with the content that was sealed; the text is not
        // checked.
        std::printf("  %-34s %9.1f ms  (content %s)\n", "total", total,
                    back == content ? "identical" : "DIFFERS");
        std::printf("  %-34s %9.1f ms  vs PNG coding %.1f ms\n", "ours (no PBKDF2, no PNG)", ours, png);
        // The whole open path is timed once more as one call, to compare with the sum of the
        // separate phases; its result is discarded.
        const double whole = Ms([&] { TCryptoManager::OpenPayload(extracted, key); });
        Row("OpenPayload as the task runs it", whole);
    }

    // Runs on the picture sealed in the last pass.
    CompareCompression(sealed);
    return 0;
}
