#include "uContainer.h"

#include "uExceptions.h"
#include "uFileNames.h"
#include "uZipRead.h"

#include <QBuffer>
#include <QImageReader>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

namespace {

// The part of an entry read first, to learn the size of the picture it holds.
constexpr std::size_t KHeadBytes = std::size_t{1} << 20;
// Beside the pixels a picture file holds headers, profiles and metadata.
constexpr std::size_t KPictureOverheadBytes = std::size_t{16} << 20;

QString ZipErrorText(zip_error_t *AError)
{
    return QString::fromUtf8(zip_error_strerror(AError));
}

struct TArchiveDiscarder
{
    zip_t *Archive = nullptr;
    ~TArchiveDiscarder()
    {
        if (Archive)
            zip_discard(Archive);
    }
};

struct TSourceReleaser
{
    zip_source_t *Source = nullptr;
    ~TSourceReleaser()
    {
        if (Source)
            zip_source_free(Source);
    }
};

struct TEntryCloser
{
    zip_file_t *File = nullptr;
    ~TEntryCloser()
    {
        if (File)
            zip_fclose(File);
    }
};

// Fills AContent from AFrom to its end; false when the entry ends early or
// cannot be read.
bool ReadExactly(zip_file_t *AFile, TBytes &AContent, std::size_t AFrom)
{
    for (std::size_t done = AFrom; done < AContent.size();) {
        const zip_int64_t n = zip_fread(AFile, AContent.data() + done, AContent.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The most bytes a file of the picture whose first bytes are AHead can need:
// 16 bytes a pixel (four 32-bit channels, the widest any decoder here reads)
// plus room for headers and metadata. No bound when the first bytes tell no
// size; the caller's cap still holds then.
std::size_t EntryBound(const TBytes &AHead)
{
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char *>(AHead.data()),
                                                   qsizetype(AHead.size()));
    QBuffer buffer;
    buffer.setData(raw);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::numeric_limits<std::size_t>::max();
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (size.width() <= 0 || size.height() <= 0)
        return std::numeric_limits<std::size_t>::max();
    std::size_t bound = 0;
    if (__builtin_mul_overflow(std::size_t(size.width()) + 1, std::size_t(size.height()), &bound)
        || __builtin_mul_overflow(bound, std::size_t{16}, &bound)
        || __builtin_add_overflow(bound, KPictureOverheadBytes, &bound))
        return std::numeric_limits<std::size_t>::max();
    return bound;
}

} // namespace

QString TContainerFile::EntryName(const QString &AHint, const QString &AOpenedFileName)
{
    QString name;
    if (!AHint.isEmpty())
        name = FileNamePart(AHint);
    else if (!AOpenedFileName.isEmpty())
        name = FileNamePart(AOpenedFileName);
    else
        name = QStringLiteral("image");
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name + QStringLiteral(".png");
}

TBytes TContainerFile::BuildFile(const QImage &APicture, const QString &APath, const QString &AOpenedFileName)
{
    return Build(APicture, EntryName(APath, AOpenedFileName));
}

TBytes TContainerFile::Build(const QImage &APicture, const QString &AEntryName)
{
    if (APicture.isNull())
        throw Exception(QStringLiteral("There is no picture to store"));
    TBytes png = TPictureIO::EncodePng(TPictureIO::ToArgb32Copy(APicture));
    const QByteArray name = AEntryName.toUtf8();

    zip_error_t error;
    zip_error_init(&error);
    TSourceReleaser archiveSource{zip_source_buffer_create(nullptr, 0, 0, &error)};
    if (!archiveSource.Source) {
        const QString why = ZipErrorText(&error);
        zip_error_fini(&error);
        throw Exception(why);
    }
    TArchiveDiscarder archive{zip_open_from_source(archiveSource.Source, ZIP_TRUNCATE, &error)};
    if (!archive.Archive) {
        const QString why = ZipErrorText(&error);
        zip_error_fini(&error);
        throw Exception(why);
    }
    zip_error_fini(&error);
    // The archive now owns the source; keep a reference to read the result.
    zip_source_keep(archiveSource.Source);

    zip_source_t *entry = zip_source_buffer(archive.Archive, png.data(), png.size(), 0);
    if (!entry)
        throw Exception(ZipErrorText(zip_get_error(archive.Archive)));
    const zip_int64_t index = zip_file_add(archive.Archive, name.constData(), entry, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(entry);
        throw Exception(ZipErrorText(zip_get_error(archive.Archive)));
    }
    if (zip_set_file_compression(archive.Archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) < 0)
        throw Exception(ZipErrorText(zip_get_error(archive.Archive)));
    if (zip_close(archive.Archive) < 0)
        throw Exception(ZipErrorText(zip_get_error(archive.Archive)));
    archive.Archive = nullptr;

    return ReadWholeSource(archiveSource.Source);
}

bool TContainerFile::ReadFirstEntry(const TBytes &AData, TBytes &AEntry, std::int64_t AMaxBytes)
{
    AEntry.clear();
    if (AData.empty())
        return false;
    try {
        zip_error_t error;
        zip_error_init(&error);
        TSourceReleaser source{zip_source_buffer_create(AData.data(), AData.size(), 0, &error)};
        if (!source.Source) {
            zip_error_fini(&error);
            return false;
        }
        TArchiveDiscarder archive{zip_open_from_source(source.Source, ZIP_RDONLY, &error)};
        zip_error_fini(&error);
        if (!archive.Archive)
            return false;
        source.Source = nullptr; // the archive frees it

        if (zip_get_num_entries(archive.Archive, 0) < 1)
            return false;
        const char *rawName = zip_get_name(archive.Archive, 0, ZIP_FL_ENC_GUESS);
        if (!rawName)
            return false;
        const QString name = QString::fromUtf8(rawName);
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
            || name == QLatin1String(".."))
            return false;

        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.Archive, 0, 0, &stat) < 0 || (stat.valid & ZIP_STAT_SIZE) == 0
            || stat.size > static_cast<zip_uint64_t>(std::max<std::int64_t>(AMaxBytes, 0)))
            return false;
        const std::size_t stated = static_cast<std::size_t>(stat.size);

        TEntryCloser file{zip_fopen_index(archive.Archive, 0, 0)};
        if (!file.File)
            return false;

        // The stated size is checked but may still lie: the entry is read into
        // exactly that many bytes and refused at the first byte beyond, so
        // memory never exceeds what the entry really holds. Its first bytes,
        // read before the rest, tell how large a picture it holds.
        TBytes content(std::min(stated, KHeadBytes));
        if (!ReadExactly(file.File, content, 0))
            return false;
        if (stated > EntryBound(content))
            return false;
        const std::size_t head = content.size();
        content.resize(stated);
        if (!ReadExactly(file.File, content, head))
            return false;
        std::uint8_t extra = 0;
        if (zip_fread(file.File, &extra, 1) != 0)
            return false;
        AEntry = std::move(content);
        return true;
    } catch (const std::bad_alloc &) {
        AEntry.clear();
        return false;
    }
}

TContainerFile::TReadResult TContainerFile::Read(const TBytes &AData, std::int64_t AMaxEntryBytes)
{
    TReadResult result;
    TBytes entry;
    if (!ReadFirstEntry(AData, entry, AMaxEntryBytes))
        return result;
    try {
        result.Picture = TPictureIO::Decode(entry);
        result.Status = TReadStatus::Ok;
    } catch (const Exception &e) {
        result.Status = TReadStatus::PictureError;
        result.Error = e.Message();
    } catch (const std::bad_alloc &) {
        result.Status = TReadStatus::PictureError;
        result.Error = QStringLiteral("Out of memory");
    }
    return result;
}
