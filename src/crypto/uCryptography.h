#pragma once

#include "uBytes.h"
#include "uExceptions.h"

#include <QMap>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

class QImage;

// The program's attachment map: file name (no folder, letter case counts) to
// the file's whole content. A QMap enumerates its names sorted by QString's
// ordering (UTF-16 code units, so "Report.pdf" comes before "report.pdf").
// That sorted order is the one enumeration order of the program: the
// attachment list shows it, BundleToZip writes it, and reading a bundle back
// gives the same map whatever order its entries had. Copies are shallow
// (implicitly shared) until one side changes, which is what a task's copy of
// the window's map needs.
using TAttachmentMap = QMap<QString, TBytes>;

// State of the xoshiro256** generator.
struct TXoShiroState
{
    std::uint64_t s0 = 0;
    std::uint64_t s1 = 0;
    std::uint64_t s2 = 0;
    std::uint64_t s3 = 0;
};

// Pixel indices p (x = p mod width, y = p div width), all distinct, in
// embedding order.
using TPixelSequence = std::vector<std::int64_t>;

// OpenPayload's failures that the window reports with texts of its own. Every
// other failure of an open is a plain Exception with its own message.

// The recomputed HMAC tag differs from the stored one: wrong key, no hidden
// data, or a damaged picture. Nothing was decrypted.
class ETagMismatchException : public Exception
{
public:
    using Exception::Exception;
    ~ETagMismatchException() override;
};

// The tag matched but the cipher refused the ciphertext (length or padding),
// or the plaintext unpacks to more than a bundle may (EBundleTooLargeException).
class EDecryptionException : public Exception
{
public:
    using Exception::Exception;
    ~EDecryptionException() override;
};

// The bundle unpacks to more than its own size allows (entries that share
// their data) or to more than the ceiling on the whole. Reported as a
// decryption error: nothing of such a bundle is kept.
class EBundleTooLargeException : public EDecryptionException
{
public:
    using EDecryptionException::EDecryptionException;
    ~EBundleTooLargeException() override;
};

// The bundle is sound as far as its sizes tell, but unpacks to more than the
// ceiling on the whole: more than this program opens, whoever sealed it.
class EBundleOverCeilingException : public EBundleTooLargeException
{
public:
    using EBundleTooLargeException::EBundleTooLargeException;
    ~EBundleOverCeilingException() override;
};

// What a successful open hands back.
struct TOpenedPayload
{
    QString Text;
    TAttachmentMap Attachments;
    // The decrypted ZIP bundle; the caller owns it and wipes it when done.
    TBytes Bundle;
};

// The stateless cryptographic service: key derivation, the sealed payload,
// the ZIP bundle and the hidden bits in a picture. Every function is
// reentrant; failures are Exception (or the cipher family's
// ECryptoLibException, which derives from it).
class TCryptoManager
{
public:
    TCryptoManager() = delete;

    // Sealed payload layout: salt, IV, ciphertext length (big-endian), tag.
    static constexpr int PayloadSaltOffset = 0;
    static constexpr int PayloadIVOffset = 16;
    static constexpr int PayloadLengthOffset = 32;
    static constexpr int PayloadTagOffset = 36;
    static constexpr int PayloadHeaderSize = 68;
    static constexpr int PayloadHeaderBits = PayloadHeaderSize * 8;
    // The most a bundle may unpack to, text and attachments together (2 GiB).
    static constexpr std::size_t MaxUnbundledBytes = std::size_t{1} << 31;

    // --- Key derivation ---------------------------------------------------

    // HMAC-SHA256 (RFC 2104); a key longer than 64 bytes is hashed first.
    static TBytes HMACSha256(const TBytes &Data, const TBytes &Key);
    // PBKDF2 (RFC 8018) with HMAC-SHA256 over the password's UTF-8 bytes.
    // Iterations below 1 count as 1; a negative KeyLen throws before hashing.
    static TBytes PBKDF2HMACSHA256(const QString &Password, const TBytes &Salt,
                                   std::int32_t Iterations, std::int32_t KeyLen);
    // 64 bytes of PBKDF2 (50,000 iterations): AESKey gets bytes 0-31, HMACKey
    // bytes 32-63. The two blocks are derived on two threads.
    static void DeriveKeys(const QString &Password, const TBytes &Salt, TBytes &AESKey,
                           TBytes &HMACKey);
    // The 32-byte seed of the pixel order; depends on the password alone.
    static TBytes DerivePixelSeed(const QString &Password);
    // UTF-8 without byte-order mark; an unpaired surrogate becomes U+FFFD.
    static TBytes TextToUtf8Bytes(const QString &S);

    // --- Sealed payload and bundle ----------------------------------------

    // AES-256-CBC with PKCS#7 padding. The cipher family's errors (key not
    // 16/24/32 bytes, IV not 16, bad ciphertext length, bad padding) pass through.
    static TBytes EncryptAES256CBC(const TBytes &Plain, const TBytes &Key, const TBytes &IV);
    static TBytes DecryptAES256CBC(const TBytes &CipherText, const TBytes &Key, const TBytes &IV);

    // The ZIP bundle: "text.txt" first when Text is not empty, then every
    // attachment in map order, all Deflate with UTF-8 names. Refuses (throws)
    // an attachment named "text.txt" in any ASCII letter case, and a name that
    // would not read back as itself (empty, ".", "..", holding '/', '\\' or
    // NUL, or starting with a drive such as "C:").
    static TBytes BundleToZip(const QString &Text, const TAttachmentMap &Attachments);
    // What the bundle of Text and Attachments unpacks to, in bytes: the
    // figure UnbundleFromZip holds against its ceiling. Known before any
    // bundle is made, so a seal can refuse what no open would accept.
    static std::uint64_t UnbundledSize(const QString &Text, const TAttachmentMap &Attachments);
    // Reads a bundle. The first entry named "text.txt" (ASCII letters in any
    // case) is the text; every other entry is an attachment under the
    // file-name part of its name. Nothing is dropped and every name is one
    // BundleToZip takes: a name already taken or reserved for the text gets
    // " (2)", " (3)" ... before its extension ("a/x.txt" and "b/x.txt" give
    // "x.txt" and "x (2).txt"; "../text.txt" gives "text (2).txt"). Resident
    // memory grows with the data actually inflated, at most a quarter ahead
    // of it; an entry's stated size is only reserved as address space. Throws
    // EBundleTooLargeException, before inflating the entry that would cross
    // it, when the entries state more than Data's size allows or (as
    // EBundleOverCeilingException) more than MaxUnpacked in all; Exception
    // on anything else that is not a sound bundle (empty, truncated, not
    // ZIP, unusable name). Text and Attachments are replaced only on
    // success, and what was read before a failure is wiped.
    static void UnbundleFromZip(const TBytes &Data, QString &Text, TAttachmentMap &Attachments,
                                std::size_t MaxUnpacked = MaxUnbundledBytes);

    // 68-byte header plus Cipher; the tag is HMAC-SHA256 under HMACKey of the
    // first 36 header bytes followed by Cipher. Salt and IV need 16 bytes each.
    static TBytes BuildPayload(const TBytes &Salt, const TBytes &IV, const TBytes &Cipher,
                               const TBytes &HMACKey);
    // 16 bytes from the system's random source (salt and IV of a seal).
    // Throws when the source fails.
    static TBytes GenerateRandom16();
    // Zeroes B's bytes, then empties it.
    static void WipeBytes(TBytes &B);

    // The whole open of a sealed payload (68 + N bytes, N from the header):
    // derive the keys, compare all 32 tag bytes, decrypt, unpack the bundle.
    // Throws ETagMismatchException when the tag differs or the payload's
    // length disagrees with its header (before any decryption),
    // EDecryptionException when the cipher refuses the ciphertext or the
    // bundle unpacks to more than UnbundleFromZip allows under MaxUnpacked,
    // and Exception for anything else (an unreadable bundle, ...). Keys and
    // the plaintext are wiped on every path; the password's UTF-8 bytes too.
    static TOpenedPayload OpenPayload(const TBytes &Payload, const QString &Password,
                                      std::size_t MaxUnpacked = MaxUnbundledBytes);

    // --- Pixel order and hidden bits --------------------------------------

    static std::uint64_t XoShiroRotL(std::uint64_t x, int k);
    // Words from Seed bytes 0-31, little-endian; an all-zero seed gives s0 = 1.
    // Throws when Seed holds fewer than 32 bytes.
    static void XoShiroInit(TXoShiroState &S, const TBytes &Seed);
    // One step of xoshiro256** 1.0.
    static std::uint64_t XoShiroNext(TXoShiroState &S);
    // The first NeededPixels distinct indices below TotalPixels drawn as
    // XoShiroNext() mod TotalPixels, redrawing used ones. Any prefix is the
    // same whatever NeededPixels is. Throws when NeededPixels is negative or
    // greater than TotalPixels.
    static TPixelSequence GeneratePixelSequence(const TBytes &Seed, std::int64_t NeededPixels,
                                                std::int64_t TotalPixels);

    // Bmp must be QImage::Format_ARGB32. Writes bit i of Payload (most
    // significant bit of each byte first) into bit 9 (0x00000200, bit 1 of
    // green) of the i-th pixel of the order; nothing else of any pixel
    // changes. An empty Payload returns at once. Throws when the picture has
    // fewer pixels than Payload has bits, and CannotMapText (the caller's
    // "sWritingErrorBitmap" text; English when empty) when the picture is
    // null or not ARGB32. The caller looks the text up: this may run on any
    // thread, and the text repository belongs to the GUI thread.
    static void EmbedBitsInBitmap(QImage &Bmp, const TBytes &Payload, const TBytes &PixelSeed,
                                  const QString &CannotMapText = QString());
    // (BitCount + 7) div 8 bytes read back the same way; unused low bits of
    // the last byte are 0. Throws when BitCount is negative or exceeds the
    // pixel count, and CannotMapText (the caller's "sReadingErrorBitmap"
    // text; English when empty) when the picture is null or not ARGB32 (also
    // for BitCount 0).
    static TBytes ExtractBitsFromBitmap(const QImage &Bmp, std::int32_t BitCount,
                                        const TBytes &PixelSeed, const QString &CannotMapText = QString());
};
