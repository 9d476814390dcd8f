#include "uZipRead.h"

#include "uExceptions.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint32_t KEndSignature = 0x06054b50;     // "PK\5\6"
constexpr std::uint32_t KEnd64Signature = 0x06064b50;   // "PK\6\6"
constexpr std::uint32_t KLocatorSignature = 0x07064b50; // "PK\6\7"
constexpr std::uint32_t KRecordSignature = 0x02014b50;  // "PK\1\2"
constexpr std::size_t KEndBytes = 22;
constexpr std::size_t KEnd64Bytes = 56;
constexpr std::size_t KLocatorBytes = 20;
constexpr std::size_t KRecordBytes = 46;
// What libzip reads of the file's end to find end records: room for the
// longest comment (libzip allows one byte more than the field holds), the
// record and a ZIP64 locator before it.
constexpr std::size_t KTailBytes = 0x10000 + KEndBytes + KLocatorBytes;

// A central directory as one end record states it.
struct TDirectory
{
    std::uint64_t Entries = 0;
    std::uint64_t Size = 0;
    std::uint64_t Offset = 0;
};

enum class TJudgement
{
    Unused, // libzip gives it up: never allocated, or not before its end record
    Plausible,
    Refused, // too many entries, or entries where no directory record is
};

// ADirectory of the end record at AEnd. libzip allocates its stated count
// before reading a record whenever it ends by AReach, and reads it only when
// it ends by AEnd. Its records are counted from its start while they follow
// one another, as libzip reads them, whatever size and count the end record
// states.
TJudgement Judge(const std::uint8_t *AData, std::size_t ASize, std::uint64_t AEnd, std::uint64_t AReach,
                 const TDirectory &ADirectory, std::uint64_t AMaxEntries)
{
    std::uint64_t last = 0;
    if (__builtin_add_overflow(ADirectory.Offset, ADirectory.Size, &last) || last > std::max(AEnd, AReach))
        return TJudgement::Unused;
    std::uint64_t records = 0;
    for (std::uint64_t at = ADirectory.Offset;
         ASize >= KRecordBytes && at <= ASize - KRecordBytes && LoadLE32(AData + at) == KRecordSignature;
         at += KRecordBytes + LoadLE16(AData + at + 28) + LoadLE16(AData + at + 30) + LoadLE16(AData + at + 32))
        if (++records > AMaxEntries)
            return TJudgement::Refused;
    if (ADirectory.Entries > AMaxEntries || (ADirectory.Entries > 0 && records == 0))
        return TJudgement::Refused;
    return last <= AEnd ? TJudgement::Plausible : TJudgement::Unused;
}

[[noreturn]] void ThrowSourceError(zip_source_t *ASource)
{
    throw Exception(QString::fromUtf8(zip_error_strerror(zip_source_error(ASource))));
}

} // namespace

TBytes ReadWholeSource(zip_source_t *ASource)
{
    if (zip_source_open(ASource) < 0)
        ThrowSourceError(ASource);
    struct TCloser
    {
        zip_source_t *S;
        ~TCloser() { zip_source_close(S); }
    } closer{ASource};

    if (zip_source_seek(ASource, 0, SEEK_END) < 0)
        ThrowSourceError(ASource);
    const zip_int64_t size = zip_source_tell(ASource);
    if (size < 0 || zip_source_seek(ASource, 0, SEEK_SET) < 0)
        ThrowSourceError(ASource);

    TBytes result(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < result.size()) {
        const zip_int64_t n = zip_source_read(ASource, result.data() + done, result.size() - done);
        if (n < 0)
            ThrowSourceError(ASource);
        if (n == 0)
            throw Exception(QStringLiteral("The archive ended early"));
        done += static_cast<std::size_t>(n);
    }
    return result;
}

bool ZipDirectoryPlausible(const std::uint8_t *AData, std::size_t ASize, std::uint64_t AMaxEntries)
{
    if (ASize < KEndBytes)
        return false;
    const std::uint64_t tail = ASize > KTailBytes ? ASize - KTailBytes : 0;
    bool found = false;
    auto judged = [&](std::uint64_t AEnd, std::uint64_t AReach, const TDirectory &ADirectory) {
        switch (Judge(AData, ASize, AEnd, AReach, ADirectory, AMaxEntries)) {
        case TJudgement::Refused:
            return false;
        case TJudgement::Plausible:
            found = true;
            break;
        case TJudgement::Unused:
            break;
        }
        return true;
    };
    for (std::size_t at = tail; at <= ASize - KEndBytes; ++at) {
        const std::uint8_t *end = AData + at;
        if (LoadLE32(end) != KEndSignature)
            continue;
        const TDirectory plain{std::max(LoadLE16(end + 8), LoadLE16(end + 10)), LoadLE32(end + 12),
                               LoadLE32(end + 16)};
        bool wide = false;
        if (at >= KLocatorBytes && LoadLE32(end - KLocatorBytes) == KLocatorSignature) {
            const std::uint64_t record = LoadLE64(end - KLocatorBytes + 8);
            if (ASize >= KEnd64Bytes && record <= ASize - KEnd64Bytes
                && LoadLE32(AData + record) == KEnd64Signature) {
                const std::uint8_t *r = AData + record;
                wide = true;
                // Before allocating, libzip checks a ZIP64 directory against
                // the ZIP64 record's offset plus where its tail starts, which
                // reaches far past the end record in a large file.
                if (!judged(at, tail + record,
                            {std::max(LoadLE64(r + 24), LoadLE64(r + 32)), LoadLE64(r + 40), LoadLE64(r + 48)}))
                    return false;
            }
        }
        // Fields at their ZIP64 marker stand for the ZIP64 record's.
        const bool markers = plain.Entries == 0xFFFF || plain.Size == 0xFFFFFFFF || plain.Offset == 0xFFFFFFFF;
        if (!(wide && markers) && !judged(at, at, plain))
            return false;
    }
    return found;
}
