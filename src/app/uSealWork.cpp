/*
 * Turns text and attachments into an encrypted payload, hides it in a picture's pixels, reads it
 * back, overwrites it with noise, and encodes pictures for saving. Seal builds the payload and the
 * key's pixel seed. Embed then writes the payload at pixels chosen by that seed. ExtractPayload
 * reads the fixed-size header first, then header and payload together. TPayloadTrace records the
 * picture's cache key, the seed and the length, so ScrubPayload overwrites those same bits while
 * the picture still has that cache key.
 */
#include "uSealWork.h"

#include "uExceptions.h"
#include "uPictureIO.h"
#include "uWipe.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <openssl/rand.h>

#include <climits>
#include <utility>
#include <vector>

namespace TSealWork {

TSealOutcome Seal(const QString &AText, const QString &AKey, const TAttachmentMap &AAttachments,
                  std::int64_t ACapacity)
{
    TBytes bundle;
    TBytes aesKey;
    TBytes hmacKey;
    TBytes cipher;
    TWipeGuard guard{&bundle, &aesKey, &hmacKey, &cipher};

    bundle = TCryptoManager::BundleToZip(AText, AAttachments);
    const TBytes salt = TCryptoManager::GenerateRandom16();
    const TBytes iv = TCryptoManager::GenerateRandom16();
    TCryptoManager::DeriveKeys(AKey, salt, aesKey, hmacKey);
    cipher = TCryptoManager::EncryptAES256CBC(bundle, aesKey, iv);

    TSealOutcome outcome;
    outcome.Payload = TCryptoManager::BuildPayload(salt, iv, cipher, hmacKey);
    outcome.PixelSeed = TCryptoManager::DerivePixelSeed(AKey);
    // The payload is returned even when it exceeds ACapacity; TooBig leaves the refusal to the
    // caller.
    outcome.TooBig = std::int64_t(outcome.Payload.size()) > ACapacity;
    return outcome;
}

void Embed(QImage &APicture, const TBytes &APayload, const QString &AKey)
{
    TBytes seed = TCryptoManager::DerivePixelSeed(AKey);
    TWipeGuard guard{&seed};
    TCryptoManager::EmbedBitsInBitmap(APicture, APayload, seed);
}

TPayloadTrace::TPayloadTrace(qint64 APictureKey, TBytes &&APixelSeed, std::int64_t ALength)
    : FPictureKey(APictureKey), FPixelSeed(std::move(APixelSeed)), FLength(ALength)
{
}

TPayloadTrace::TPayloadTrace(TPayloadTrace &&AOther) noexcept
    : FPictureKey(AOther.FPictureKey), FPixelSeed(std::move(AOther.FPixelSeed)), FLength(AOther.FLength)
{
    // Clearing the source hands its seed to WipeBytes and zeroes its key and length.
    AOther.Clear();
}

TPayloadTrace &TPayloadTrace::operator=(TPayloadTrace &&AOther) noexcept
{
    if (this != &AOther) {
        // This trace's own seed goes to WipeBytes before the moved one replaces it.
        Clear();
        FPictureKey = AOther.FPictureKey;
        FPixelSeed = std::move(AOther.FPixelSeed);
        FLength = AOther.FLength;
        AOther.Clear();
    }
    return *this;
}

void TPayloadTrace::Clear()
{
    TCryptoManager::WipeBytes(FPixelSeed);
    FPictureKey = 0;
    FLength = 0;
}

void ScrubPayload(QImage &APicture, const TPayloadTrace &ATrace, const QString &ACannotMapText)
{
    // An empty trace, a null picture or a changed cache key means the recorded bits may not be
    // this picture's payload, so nothing is touched.
    if (ATrace.IsEmpty() || APicture.isNull() || APicture.cacheKey() != ATrace.PictureKey())
        return;
    // RAND_bytes takes its count as an int.
    if (ATrace.Length() > INT_MAX)
        throw Exception(QStringLiteral("The hidden data is too large"));
    TBytes noise(static_cast<std::size_t>(ATrace.Length()));
    if (RAND_bytes(noise.data(), static_cast<int>(noise.size())) != 1)
        throw Exception(QStringLiteral("No random bytes available"));
    // Noise of the payload's length embedded with the payload's seed covers the bits the payload
    // took.
    TCryptoManager::EmbedBitsInBitmap(APicture, noise, ATrace.PixelSeed(), ACannotMapText);
}

TWriteKind KindOfPath(const QString &APath)
{
    // Only the lower-cased extension decides, so "Photo.JPEG" gives ".jpeg" and Lossy, and a name
    // without a dot gives Unsupported.
    const QString ext = TPictureIO::LowerExtension(APath);
    if (ext == QLatin1String(".qmr"))
        return TWriteKind::Container;
    if (ext == QLatin1String(".png"))
        return TWriteKind::Png;
    if (ext == QLatin1String(".bmp"))
        return TWriteKind::Bmp;
    if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg"))
        return TWriteKind::Lossy;
    return TWriteKind::Unsupported;
}

TBytes EncodePicture(const QImage &APicture, TWriteKind AKind)
{
    if (AKind == TWriteKind::Png)
        return TPictureIO::EncodePng(APicture);
    // Container, Lossy and Unsupported all end here; only PNG and BMP are written by this
    // function.
    if (AKind != TWriteKind::Bmp)
        throw Exception(QStringLiteral("No picture writer for this file type"));

    QByteArray data;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::WriteOnly))
        throw Exception(buffer.errorString());
    QImageWriter writer(&buffer, "bmp");
    if (!writer.write(APicture)) {
        const QString why = writer.errorString();
        throw Exception(why.isEmpty() ? QStringLiteral("Unable to write BMP data") : why);
    }
    buffer.close();
    const auto *p = reinterpret_cast<const std::uint8_t *>(data.constData());
    return TBytes(p, p + data.size());
}

bool ExtractPayload(const QImage &APicture, const QString &AKey, std::int64_t ACapacity,
                    TBytes &APayload, const QString &ACannotMapText)
{
    // Cleared first, so every false return leaves APayload empty.
    APayload.clear();
    std::int64_t pixels = 0;
    if (__builtin_mul_overflow(std::int64_t{APicture.width()}, std::int64_t{APicture.height()}, &pixels))
        throw Exception(QStringLiteral("The picture is too large"));

    TBytes seed = TCryptoManager::DerivePixelSeed(AKey);
    TWipeGuard guard{&seed};
    // The pixel order cannot give more distinct pixels than the picture has.
    if (pixels < TCryptoManager::PayloadHeaderBits)
        return false;

    const TBytes header = TCryptoManager::ExtractBitsFromBitmap(APicture, TCryptoManager::PayloadHeaderBits, seed,
                                                                ACannotMapText);
    // Bytes 32 to 35 of the header hold the payload length, big-endian.
    const std::uint32_t n = (std::uint32_t{header[32]} << 24) | (std::uint32_t{header[33]} << 16)
                            | (std::uint32_t{header[34]} << 8) | std::uint32_t{header[35]};
    // A length beyond ACapacity counts as no payload, and nothing more is read.
    if (std::int64_t{n} > ACapacity)
        return false;

    std::int64_t bits = 0;
    // For n = 1000 the read takes 8000 + PayloadHeaderBits bits; that total must fit the int32
    // count and must not exceed the number of pixels.
    if (__builtin_mul_overflow(std::int64_t{n}, std::int64_t{8}, &bits)
        || __builtin_add_overflow(bits, std::int64_t{TCryptoManager::PayloadHeaderBits}, &bits)
        || bits > std::int64_t{INT32_MAX} || bits > pixels)
        return false;
    // The result holds the header bits followed by the payload, since bits counts both.
    APayload = TCryptoManager::ExtractBitsFromBitmap(APicture, std::int32_t(bits), seed, ACannotMapText);
    return true;
}

} // namespace TSealWork
