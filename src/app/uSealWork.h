#pragma once

#include "uBytes.h"
#include "uCryptography.h"

#include <QImage>
#include <QString>
#include <cstdint>

// The work behind sealing, writing and opening a document, apart from the
// window, so that the window's background tasks and the benchmarks run the
// same code. Nothing here touches a widget; every function is reentrant and
// may run on a pool thread unless it says otherwise.
namespace TSealWork {

struct TSealOutcome
{
    TBytes Payload;
    TBytes PixelSeed; // of the key; wiped when the outcome goes
    bool TooBig = false; // the payload is longer than the capacity

    TSealOutcome() = default;
    TSealOutcome(TSealOutcome &&) = default;
    TSealOutcome &operator=(TSealOutcome &&) = default;
    TSealOutcome(const TSealOutcome &) = delete;
    TSealOutcome &operator=(const TSealOutcome &) = delete;
    ~TSealOutcome() { TCryptoManager::WipeBytes(PixelSeed); }
};

// Bundle, salt, IV, keys, encryption, payload and the pixel seed of AKey.
// The bundle, both keys and the ciphertext are wiped on every path once they
// exist.
TSealOutcome Seal(const QString &AText, const QString &AKey, const TAttachmentMap &AAttachments,
                  std::int64_t ACapacity);

// Writes APayload into APicture under the pixel order of AKey (trimmed by
// the caller). The pixel seed is wiped on every path.
void Embed(QImage &APicture, const TBytes &APayload, const QString &AKey);

// Where a payload lies hidden in a picture: the pixel seed of its key, its
// length in bytes and the picture state (QImage::cacheKey()) it was hidden
// in. Move-only; the seed is wiped when the trace is cleared, overwritten or
// destroyed.
class TPayloadTrace
{
public:
    TPayloadTrace() = default;
    TPayloadTrace(qint64 APictureKey, TBytes &&APixelSeed, std::int64_t ALength);
    TPayloadTrace(TPayloadTrace &&AOther) noexcept;
    TPayloadTrace &operator=(TPayloadTrace &&AOther) noexcept;
    TPayloadTrace(const TPayloadTrace &) = delete;
    TPayloadTrace &operator=(const TPayloadTrace &) = delete;
    ~TPayloadTrace() { Clear(); }

    void Clear();
    bool IsEmpty() const { return FLength <= 0; }
    qint64 PictureKey() const { return FPictureKey; }
    const TBytes &PixelSeed() const { return FPixelSeed; }
    std::int64_t Length() const { return FLength; }

private:
    qint64 FPictureKey = 0;
    TBytes FPixelSeed;
    std::int64_t FLength = 0;
};

// Overwrites the bits of the payload ATrace describes with random bytes, so
// that they open under no key; no other pixel changes. Does nothing when the
// trace is empty or APicture is not in the state the trace was taken in
// (replaced or changed since; a shallow copy counts as the same state).
// Throws what the embedding throws, ACannotMapText for a picture it cannot
// write. The caller replaces the trace once the new payload is in.
void ScrubPayload(QImage &APicture, const TPayloadTrace &ATrace, const QString &ACannotMapText = QString());

// What the document write rule does with a path, by its lower-cased extension.
enum class TWriteKind
{
    Container,   // ".qmr": the container file
    Png,         // ".png"
    Bmp,         // ".bmp"
    Lossy,       // ".jpg", ".jpeg": the encoding would destroy the hidden bits
    Unsupported, // no encoder for the extension, or no extension
};
TWriteKind KindOfPath(const QString &APath);

// The file bytes of a Png or Bmp write. Throws Exception when the encoder
// fails or AKind is not one of those two.
TBytes EncodePicture(const QImage &APicture, TWriteKind AKind);

// Reads the hidden payload under AKey: the 544-bit header, then, when the
// stated ciphertext length fits ACapacity, the whole 68 + N bytes. False
// (and APayload empty) when the picture has fewer pixels than the header
// needs or the stated length is above the capacity. Throws ACannotMapText
// for a picture it cannot read. The seed is wiped on every path.
bool ExtractPayload(const QImage &APicture, const QString &AKey, std::int64_t ACapacity,
                    TBytes &APayload, const QString &ACannotMapText = QString());

} // namespace TSealWork
