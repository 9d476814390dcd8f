#include "uContainer.h"

#include "uChecked.h"
#include "uExceptions.h"
#include "uFileNames.h"
#include "uZipRead.h"

#include <QBuffer>
#include <QImageReader>

#include <isa-l/crc.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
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

// A raw Deflate stream of stored blocks holding AData: the entry stays a
// Deflate entry, and the PNG, compressed already, is not compressed again.
TBytes StoredDeflate(const TBytes &AData)
{
    constexpr std::size_t KBlock = 65535;
    const std::size_t blocks = std::max<std::size_t>(1, (AData.size() + KBlock - 1) / KBlock);
    TBytes out(CheckedAdd(AData.size(), CheckedMul(blocks, std::size_t{5})));
    std::uint8_t *p = out.data();
    std::size_t done = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t n = std::min(KBlock, AData.size() - done);
        *p++ = b + 1 == blocks ? 1 : 0; // BFINAL on the last block, type 00 (stored)
        *p++ = std::uint8_t(n);
        *p++ = std::uint8_t(n >> 8);
        *p++ = std::uint8_t(~n);
        *p++ = std::uint8_t(~n >> 8);
        if (n)
            std::memcpy(p, AData.data() + done, n);
        p += n;
        done += n;
    }
    return out;
}

// A libzip source that hands over data deflated already, with its size and
// CRC-32, so that libzip copies it instead of compressing it.
struct TDeflatedSource
{
    TBytes Deflated;
    std::uint64_t Size = 0;
    std::uint32_t Crc = 0;
    std::size_t Offset = 0;
    zip_error_t Error;

    static zip_int64_t Callback(void *AState, void *AData, zip_uint64_t ALength, zip_source_cmd_t ACommand)
    {
        auto *self = static_cast<TDeflatedSource *>(AState);
        switch (ACommand) {
        case ZIP_SOURCE_OPEN:
            self->Offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::size_t n = std::min<std::size_t>(ALength, self->Deflated.size() - self->Offset);
            if (n)
                std::memcpy(AData, self->Deflated.data() + self->Offset, n);
            self->Offset += n;
            return zip_int64_t(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, AData, ALength, &self->Error);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC
                        | ZIP_STAT_ENCRYPTION_METHOD;
            st->size = self->Size;
            st->comp_size = self->Deflated.size();
            st->comp_method = ZIP_CM_DEFLATE;
            st->encryption_method = ZIP_EM_NONE;
            st->crc = self->Crc;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->Error, AData, ALength);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&self->Error);
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&self->Error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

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
    TBytes png = TPictureIO::EncodePng(APicture);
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

    auto deflated = std::make_unique<TDeflatedSource>();
    zip_error_init(&deflated->Error);
    deflated->Deflated = StoredDeflate(png);
    deflated->Size = png.size();
    deflated->Crc = crc32_gzip_refl(0, png.data(), png.size());
    TBytes().swap(png);
    zip_error_init(&error);
    zip_source_t *entry = zip_source_function_create(TDeflatedSource::Callback, deflated.get(), &error);
    if (!entry) {
        zip_error_fini(&deflated->Error);
        const QString why = ZipErrorText(&error);
        zip_error_fini(&error);
        throw Exception(why);
    }
    deflated.release(); // the source frees it
    zip_error_fini(&error);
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

namespace {

enum class TFirstEntry
{
    Read,
    Refused,
    NoPicture, // longer than its head, which no decoder takes for a picture
};

// ReadFirstEntry's work. NoPicture leaves the decoder's message in AWhy.
TFirstEntry ReadFirstEntryOf(const TBytes &AData, TBytes &AEntry, std::int64_t AMaxBytes, QString &AWhy)
{
    AEntry.clear();
    if (AData.empty())
        return TFirstEntry::Refused;
    // Only the first entry is used, but libzip builds the whole directory
    // before anything else can be checked.
    if (!ZipDirectoryPlausible(AData.data(), AData.size(), TContainerFile::MaxEntries))
        return TFirstEntry::Refused;
    try {
        zip_error_t error;
        zip_error_init(&error);
        TSourceReleaser source{zip_source_buffer_create(AData.data(), AData.size(), 0, &error)};
        if (!source.Source) {
            zip_error_fini(&error);
            return TFirstEntry::Refused;
        }
        TArchiveDiscarder archive{zip_open_from_source(source.Source, ZIP_RDONLY, &error)};
        zip_error_fini(&error);
        if (!archive.Archive)
            return TFirstEntry::Refused;
        source.Source = nullptr; // the archive frees it

        if (zip_get_num_entries(archive.Archive, 0) < 1)
            return TFirstEntry::Refused;
        const char *rawName = zip_get_name(archive.Archive, 0, ZIP_FL_ENC_GUESS);
        if (!rawName)
            return TFirstEntry::Refused;
        const QString name = QString::fromUtf8(rawName);
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
            || name == QLatin1String(".."))
            return TFirstEntry::Refused;

        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.Archive, 0, 0, &stat) < 0 || (stat.valid & ZIP_STAT_SIZE) == 0
            || stat.size > static_cast<zip_uint64_t>(std::max<std::int64_t>(AMaxBytes, 0)))
            return TFirstEntry::Refused;
        const std::size_t stated = static_cast<std::size_t>(stat.size);

        TEntryCloser file{zip_fopen_index(archive.Archive, 0, 0)};
        if (!file.File)
            return TFirstEntry::Refused;

        // The stated size is checked but may still lie: the entry is read into
        // exactly that many bytes and refused at the first byte beyond, so
        // memory never exceeds what the entry really holds. Its first bytes,
        // read before the rest, tell how large a picture it holds.
        TBytes content(std::min(stated, KHeadBytes));
        if (!ReadExactly(file.File, content, 0))
            return TFirstEntry::Refused;
        // Only a picture is taken from the entry: when no decoder takes its
        // first bytes for one, the rest is never inflated.
        if (stated > content.size() && !TPictureIO::Recognised(content.data(), content.size(), AWhy))
            return TFirstEntry::NoPicture;
        if (stated > EntryBound(content))
            return TFirstEntry::Refused;
        const std::size_t head = content.size();
        content.resize(stated);
        if (!ReadExactly(file.File, content, head))
            return TFirstEntry::Refused;
        std::uint8_t extra = 0;
        if (zip_fread(file.File, &extra, 1) != 0)
            return TFirstEntry::Refused;
        AEntry = std::move(content);
        return TFirstEntry::Read;
    } catch (const std::bad_alloc &) {
        AEntry.clear();
        return TFirstEntry::Refused;
    }
}

} // namespace

bool TContainerFile::ReadFirstEntry(const TBytes &AData, TBytes &AEntry, std::int64_t AMaxBytes)
{
    QString why;
    return ReadFirstEntryOf(AData, AEntry, AMaxBytes, why) == TFirstEntry::Read;
}

TContainerFile::TReadResult TContainerFile::Read(const TBytes &AData, std::int64_t AMaxEntryBytes)
{
    TReadResult result;
    TBytes entry;
    QString why;
    switch (ReadFirstEntryOf(AData, entry, AMaxEntryBytes, why)) {
    case TFirstEntry::Refused:
        return result;
    case TFirstEntry::NoPicture:
        // What decoding the whole entry would have said, without inflating it.
        result.Status = TReadStatus::PictureError;
        result.Error = why;
        return result;
    case TFirstEntry::Read:
        break;
    }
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
