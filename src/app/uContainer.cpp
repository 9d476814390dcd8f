#include "uContainer.h"

#include "uCheckedMath.h"
#include "uExceptions.h"

#include <isa-l/crc.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr std::size_t KChunkBytes = std::size_t{1} << 20;
constexpr std::int64_t KMaxReserveBytes = std::int64_t{64} << 20;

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

// Everything written into an in-memory archive source after zip_close.
TBytes ReadWholeSource(zip_source_t *ASource)
{
    if (zip_source_open(ASource) < 0)
        throw Exception(ZipErrorText(zip_source_error(ASource)));
    struct TCloser
    {
        zip_source_t *S;
        ~TCloser() { zip_source_close(S); }
    } closer{ASource};

    if (zip_source_seek(ASource, 0, SEEK_END) < 0)
        throw Exception(ZipErrorText(zip_source_error(ASource)));
    const zip_int64_t size = zip_source_tell(ASource);
    if (size < 0 || zip_source_seek(ASource, 0, SEEK_SET) < 0)
        throw Exception(ZipErrorText(zip_source_error(ASource)));

    TBytes result(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < result.size()) {
        const zip_int64_t n = zip_source_read(ASource, result.data() + done, result.size() - done);
        if (n < 0)
            throw Exception(ZipErrorText(zip_source_error(ASource)));
        if (n == 0)
            throw Exception(QStringLiteral("The archive ended early"));
        done += static_cast<std::size_t>(n);
    }
    return result;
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
        name = TPictureIO::FileNamePart(AHint);
    else if (!AOpenedFileName.isEmpty())
        name = TPictureIO::FileNamePart(AOpenedFileName);
    else
        name = QStringLiteral("image");
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name + QStringLiteral(".png");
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
        if (zip_stat_index(archive.Archive, 0, 0, &stat) < 0)
            return false;
        const bool sizeKnown = (stat.valid & ZIP_STAT_SIZE) != 0;
        if (sizeKnown && stat.size > static_cast<zip_uint64_t>(AMaxBytes))
            return false;

        TEntryCloser file{zip_fopen_index(archive.Archive, 0, 0)};
        if (!file.File)
            return false;

        TBytes content;
        // The stated size is checked but may still lie: presize modestly and
        // stop at the bound whatever it says.
        if (sizeKnown)
            content.reserve(static_cast<std::size_t>(
                std::min<zip_uint64_t>(stat.size, static_cast<zip_uint64_t>(std::min(AMaxBytes, KMaxReserveBytes)))));
        TBytes chunk(KChunkBytes);
        for (;;) {
            const zip_int64_t n = zip_fread(file.File, chunk.data(), chunk.size());
            if (n < 0)
                return false;
            if (n == 0)
                break;
            if (static_cast<std::int64_t>(content.size()) > AMaxBytes - n)
                return false;
            content.insert(content.end(), chunk.begin(), chunk.begin() + n);
        }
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
