#include "uPictureIO.h"

#include "uExceptions.h"
#include "uFileNames.h"
#include "uPngWriter.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr qint64 KChunkBytes = qint64{1} << 20;

// Rows converted per step when the formats differ: keeps the temporary small
// however large the picture is.
constexpr int KBandRows = 64;

void CheckPictureSize(int AWidth, int AHeight)
{
    std::int64_t pixels = 0;
    std::int64_t bytes = 0;
    if (AWidth <= 0 || AHeight <= 0)
        return; // unknown here; Qt's allocation limit still applies
    if (__builtin_mul_overflow(std::int64_t{AWidth}, std::int64_t{AHeight}, &pixels)
        || __builtin_mul_overflow(pixels, std::int64_t{4}, &bytes)
        || bytes > TPictureIO::MaxPictureBytes)
        throw Exception(QStringLiteral("The picture is too large (%1 x %2 pixels)").arg(AWidth).arg(AHeight));
}

// The decoder's word on a failed read.
QString ReadFailure(const QImageReader &AReader)
{
    const QString why = AReader.errorString();
    return why.isEmpty() ? QStringLiteral("Unable to read image data") : why;
}

QChar AsciiLower(QChar AChar)
{
    const char16_t c = AChar.unicode();
    return (c >= u'A' && c <= u'Z') ? QChar(char16_t(c + (u'a' - u'A'))) : AChar;
}

} // namespace

EFileTooLargeException::~EFileTooLargeException() = default;

void TPictureIO::InitImageDecoding()
{
    if (QImageReader::allocationLimit() != ImageAllocationLimitMB)
        QImageReader::setAllocationLimit(ImageAllocationLimitMB);
}

QImage TPictureIO::Decode(const TBytes &AData)
{
    return Decode(AData.data(), AData.size());
}

QImage TPictureIO::Decode(const std::uint8_t *AData, std::size_t ASize)
{
    InitImageDecoding();
    if (ASize > std::size_t(std::numeric_limits<qsizetype>::max()))
        throw Exception(QStringLiteral("The picture file is too large"));

    // No copy: the buffer only reads the caller's bytes.
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char *>(AData), qsizetype(ASize));
    QBuffer buffer;
    buffer.setData(raw);
    if (!buffer.open(QIODevice::ReadOnly))
        throw Exception(buffer.errorString());

    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QSize declared = reader.size();
    CheckPictureSize(declared.width(), declared.height());

    QImage image;
    if (!reader.read(&image) || image.isNull())
        throw Exception(ReadFailure(reader));
    CheckPictureSize(image.width(), image.height());
    if (image.format() != QImage::Format_ARGB32) {
        image.convertTo(QImage::Format_ARGB32);
        if (image.isNull() || image.format() != QImage::Format_ARGB32)
            throw Exception(QStringLiteral("Out of memory converting the picture"));
    }
    return image;
}

bool TPictureIO::Recognised(const std::uint8_t *AHead, std::size_t ASize, QString &AWhy)
{
    // Only the first bytes tell the format.
    ASize = std::min(ASize, std::size_t(std::numeric_limits<qsizetype>::max()));
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char *>(AHead), qsizetype(ASize));
    QBuffer buffer;
    buffer.setData(raw);
    if (!buffer.open(QIODevice::ReadOnly)) {
        AWhy = buffer.errorString();
        return false;
    }
    // The format alone: a decoder may need more than the first bytes to
    // read a picture it recognises (a TIFF's directory may come last).
    if (!QImageReader::imageFormat(&buffer).isEmpty())
        return true;
    // Read as Decode reads, to fail with its message.
    buffer.seek(0);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    QImage image;
    if (reader.read(&image))
        return true;
    AWhy = ReadFailure(reader);
    return false;
}

void TPictureIO::CopyBitmapPixelsFast(const QImage &ASrc, QImage &ADst)
{
    if (ASrc.isNull() || ADst.isNull())
        return;
    const int w = ASrc.width();
    const int h = ASrc.height();
    if (ADst.width() < w || ADst.height() < h)
        return;

    if (ASrc.format() == ADst.format() && ASrc.size() == ADst.size()) {
        const qsizetype n = std::min(ASrc.bytesPerLine(), ADst.bytesPerLine());
        for (int y = 0; y < h; ++y)
            std::memcpy(ADst.scanLine(y), ASrc.constScanLine(y), size_t(n));
        return;
    }

    if (ADst.depth() == 32 && ADst.colorCount() == 0) {
        // Convert a band of rows at a time into the destination's format; Qt
        // reads every source format as ARGB on the way.
        const qsizetype rowBytes = qsizetype(w) * 4;
        for (int y0 = 0; y0 < h; y0 += KBandRows) {
            const int rows = std::min(KBandRows, h - y0);
            QImage band(ASrc.constScanLine(y0), w, rows, ASrc.bytesPerLine(), ASrc.format());
            if (ASrc.colorCount() > 0)
                band.setColorTable(ASrc.colorTable());
            const QImage converted = band.convertToFormat(ADst.format());
            if (converted.isNull())
                return;
            for (int r = 0; r < rows; ++r)
                std::memcpy(ADst.scanLine(y0 + r), converted.constScanLine(r), size_t(rowBytes));
        }
        return;
    }

    // Destinations with a colour table or fewer bits are never used by the
    // window; set pixel by pixel for completeness.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ADst.setPixel(x, y, ASrc.pixel(x, y));
}

QImage TPictureIO::ToArgb32Copy(const QImage &ASrc)
{
    if (ASrc.isNull())
        return {};
    QImage copy(ASrc.size(), QImage::Format_ARGB32);
    if (copy.isNull())
        throw Exception(QStringLiteral("Out of memory copying the picture"));
    copy.fill(0);
    CopyBitmapPixelsFast(ASrc, copy);
    copy.setColorSpace(ASrc.colorSpace());
    copy.setDotsPerMeterX(ASrc.dotsPerMeterX());
    copy.setDotsPerMeterY(ASrc.dotsPerMeterY());
    return copy;
}

TBytes TPictureIO::EncodePng(const QImage &APicture)
{
    if (APicture.format() == QImage::Format_ARGB32)
        return TPngWriter::Encode(APicture);
    return TPngWriter::Encode(ToArgb32Copy(APicture));
}

TBytes TPictureIO::ReadWholeFile(const QString &APath, std::int64_t AMaxBytes)
{
    // A pipe would block the open until something writes to it, and a device
    // such as /dev/zero never ends: only plain files are read.
    const QFileInfo info(APath);
    if (info.exists() && !info.isFile())
        throw Exception(info.isDir() ? QStringLiteral("Is a directory") : QStringLiteral("Not a regular file"));
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(file.errorString());
    const QString tooLarge = QStringLiteral("The file is too large");
    // The size refuses before a byte is read and presizes; the loop below
    // still reads to the real end, which may lie further.
    const qint64 hint = file.size();
    if (hint > AMaxBytes)
        throw EFileTooLargeException(tooLarge);
    TBytes result;
    if (hint > 0 && hint <= qint64{1} << 32)
        result.reserve(size_t(hint));
    TBytes chunk(static_cast<size_t>(KChunkBytes));
    for (;;) {
        const qint64 n = file.read(reinterpret_cast<char *>(chunk.data()), KChunkBytes);
        if (n < 0)
            throw Exception(file.errorString());
        if (n == 0)
            break;
        if (qint64(result.size()) > AMaxBytes - n)
            throw EFileTooLargeException(tooLarge);
        result.insert(result.end(), chunk.begin(), chunk.begin() + n);
    }
    return result;
}

void TPictureIO::WriteWholeFile(const QString &APath, const TBytes &AData, TNewFileAccess AAccess)
{
    // QSaveFile gives a replaced file's permissions to the temporary file it
    // renames over it, and a new one what the umask leaves of 0666.
    const bool isNew = !QFileInfo::exists(APath);
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly))
        throw Exception(file.errorString());
    // Narrowed before a byte is written. Where the file system allows it
    // (O_TMPFILE) the temporary file has no name until the commit, so no one
    // can open it meanwhile.
    if (isNew && AAccess == TNewFileAccess::OwnerOnly
        && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString why = file.errorString();
        file.cancelWriting();
        throw Exception(why);
    }
    const char *p = reinterpret_cast<const char *>(AData.data());
    qint64 left = qint64(AData.size());
    while (left > 0) {
        const qint64 n = file.write(p, std::min(left, KChunkBytes));
        if (n <= 0) {
            const QString why = file.errorString();
            file.cancelWriting();
            throw Exception(why);
        }
        p += n;
        left -= n;
    }
    if (!file.commit())
        throw Exception(file.errorString());
}

QString TPictureIO::LowerExtension(const QString &APath)
{
    const QString name = FileNamePart(APath);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    QString ext = name.mid(dot);
    for (QChar &c : ext)
        c = AsciiLower(c);
    return ext;
}

bool TPictureIO::IsContainerPath(const QString &APath)
{
    return LowerExtension(APath) == QLatin1String(".qmr");
}

QString TPictureIO::FriendlyFileName(const QString &ADisplayName, const QString &AFileExt,
                                     const QDateTime &ANow)
{
    if (!ADisplayName.isEmpty() && !ADisplayName.startsWith(QLatin1String("DOC-"), Qt::CaseInsensitive)
        && !LowerExtension(ADisplayName).isEmpty())
        return ADisplayName;
    return QStringLiteral("Quillmarsh_") + ANow.toString(QStringLiteral("yyyyMMdd_HHmmss")) + AFileExt;
}
