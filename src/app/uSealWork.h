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
    bool TooBig = false; // the payload is longer than the capacity
};

// Bundle, salt, IV, keys, encryption and payload. The bundle, both keys and
// the ciphertext are wiped on every path once they exist.
TSealOutcome Seal(const QString &AText, const QString &AKey, const TAttachmentMap &AAttachments,
                  std::int64_t ACapacity);

// Writes APayload into APicture under the pixel order of AKey (trimmed by
// the caller). The pixel seed is wiped on every path.
void Embed(QImage &APicture, const TBytes &APayload, const QString &AKey);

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
// needs or the stated length is above the capacity. The seed is wiped on
// every path.
bool ExtractPayload(const QImage &APicture, const QString &AKey, std::int64_t ACapacity,
                    TBytes &APayload);

} // namespace TSealWork
