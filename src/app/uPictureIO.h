#pragma once

#include "uBytes.h"
#include "uExceptions.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <cstdint>
#include <limits>

// A whole-file read refused for the file's size.
class EFileTooLargeException : public Exception
{
public:
    using Exception::Exception;
    ~EFileTooLargeException() override;
};

// Pictures as the window holds them: a QImage in QImage::Format_ARGB32, not
// premultiplied, so the colour bits of fully transparent pixels survive.
// Stateless and reentrant.
class TPictureIO
{
public:
    // The largest picture accepted, counted as 32-bit pixels (268 megapixels).
    static constexpr std::int64_t MaxPictureBytes = std::int64_t{1} << 30;
    // Qt's per-image allocation limit, in MB. Qt's default (128 MB) refuses a
    // 6000 x 6000 photo; this one lets 8-bit pictures up to MaxPictureBytes and
    // 16-bit ones up to 134 megapixels decode.
    static constexpr int ImageAllocationLimitMB = 1024;
    // The largest picture file, or container entry, read into memory: a PNG
    // of the largest picture stays well inside it.
    static constexpr std::int64_t MaxPictureFileBytes = MaxPictureBytes + MaxPictureBytes / 16;

    // Sets Qt's allocation limit. Idempotent; Decode runs it before each decode.
    static void InitImageDecoding();

    // Decodes PNG, JPEG, BMP, GIF or TIFF (told by the content, never by a
    // name) into Format_ARGB32. Throws Exception with the decoder's message,
    // or when the header declares more pixels than MaxPictureBytes allows.
    static QImage Decode(const TBytes &AData);
    static QImage Decode(const std::uint8_t *AData, std::size_t ASize);
    // Whether a decoder of Decode takes a file that starts with AHead for a
    // picture of its format, told by the content as Decode tells it. When
    // none does, AWhy gets the message Decode throws for such a file.
    static bool Recognised(const std::uint8_t *AHead, std::size_t ASize, QString &AWhy);

    // Copies ASrc's pixels into the top-left of ADst, which must be at least
    // as large: whole rows when formats and sizes match, else pixel by pixel
    // as 32-bit ARGB. A null image on either side copies nothing.
    static void CopyBitmapPixelsFast(const QImage &ASrc, QImage &ADst);

    // A new Format_ARGB32 image of ASrc's size holding its pixels, colour
    // space and density.
    static QImage ToArgb32Copy(const QImage &ASrc);

    // The PNG encoding of APicture through TPngWriter, after a conversion to
    // Format_ARGB32 when it has another format. Throws Exception on failure.
    static TBytes EncodePng(const QImage &APicture);

    // Who may read a file that WriteWholeFile creates: everyone the umask
    // lets (pictures), or the owner alone (decrypted content).
    enum class TNewFileAccess { UmaskDefault, OwnerOnly };

    // Whole-file reads and writes. Both throw Exception with the system's
    // message; the read also when the file is not a plain file (a folder, a
    // pipe, a device), and EFileTooLargeException when it holds more than
    // AMaxBytes: before reading when its size says so, else once that many
    // have been read (a file that grows meanwhile). The write goes through
    // a temporary file and a rename, so a failed write leaves any file at
    // APath as it was. A new file gets AAccess; a file that is replaced
    // keeps its own permissions.
    static TBytes ReadWholeFile(const QString &APath,
                                std::int64_t AMaxBytes = std::numeric_limits<std::int64_t>::max());
    static void WriteWholeFile(const QString &APath, const TBytes &AData,
                               TNewFileAccess AAccess = TNewFileAccess::UmaskDefault);

    // The extension of APath's file name from its last ".", dot included,
    // lower-cased in A to Z only; empty without a dot.
    static QString LowerExtension(const QString &APath);
    // True for ".qmr" in any letter case (of a "content://" path, the part
    // after its last "/" decides).
    static bool IsContainerPath(const QString &APath);

    // A display name for a file picked through a content URI: ADisplayName
    // when it is usable (not empty, no "DOC-" prefix in any case, has an
    // extension), else "Quillmarsh_" + ANow as yyyyMMdd_HHmmss + AFileExt.
    static QString FriendlyFileName(const QString &ADisplayName, const QString &AFileExt,
                                    const QDateTime &ANow);
};
