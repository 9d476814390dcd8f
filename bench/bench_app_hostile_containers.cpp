// Memory of opening hostile ".qmr" files through the real window: a small
// file whose one entry inflates to 1080 MiB of zeros, a ZIP64 file whose
// central directory lists 2 million entries (the first one a real picture),
// and a 1.1 GB file whose ZIP64 end record lists 24 million entries in a
// directory "at offset 0", on the local header (a gap of zeros makes the
// stated size fit before the end record). Each open starts a new peak of the
// resident memory (VmHWM) and prints the resident memory before it (the
// window idle), its peak and the messages the window showed. Goals: the
// zeros file peaks less than 100 MB above idle, the other two less than
// their own size plus 150 MB.
//
//   bench_app_hostile_containers make DIR [zero-MiB [entries [listed]]]
//   bench_app_hostile_containers open FILE...
//
// "make" writes DIR/zeros.qmr, DIR/entries.qmr and
// DIR/zip64-count-offset-0.qmr (1080 MiB, 2,000,000 and 24,000,000 by
// default; the last one sparse); "open" opens each FILE in turn, so run it
// once per file under /usr/bin/time -v to have the kernel's figure too.

#include "BenchWindow.h"
#include "ZipFixtures.h"
#include "uPictureIO.h"
#include "uUIStringRepository.h"
#include "uZipRead.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// A libzip source of ASize zero bytes, made as libzip reads it: the archive
// is built without the entry ever being in memory.
struct TZeroSource
{
    std::uint64_t Size = 0;
    std::uint64_t Offset = 0;
    zip_error_t Error;

    static zip_int64_t Callback(void *AState, void *AData, zip_uint64_t ALength, zip_source_cmd_t ACommand)
    {
        auto *self = static_cast<TZeroSource *>(AState);
        switch (ACommand) {
        case ZIP_SOURCE_OPEN:
            self->Offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::uint64_t n = std::min<std::uint64_t>(ALength, self->Size - self->Offset);
            std::memset(AData, 0, n);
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
            st->valid = ZIP_STAT_SIZE;
            st->size = self->Size;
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

// One Deflate entry "image.png" of AMiB MiB of zeros, compressed by libzip.
TBytes ZerosArchive(std::uint64_t AMiB)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t *archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    zip_source_keep(target);
    auto *zeros = new TZeroSource;
    zeros->Size = AMiB << 20;
    zip_error_init(&zeros->Error);
    zip_source_t *entry = zip_source_function_create(TZeroSource::Callback, zeros, &error);
    const zip_int64_t index = zip_file_add(archive, "image.png", entry, 0);
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    if (zip_close(archive) < 0)
        std::fprintf(stderr, "zip_close: %s\n", zip_strerror(archive));
    zip_error_fini(&error);
    TBytes result = ReadWholeSource(target);
    zip_source_free(target);
    return result;
}

TBytes SmallPng()
{
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(qRgba(30, 120, 200, 255));
    return TPictureIO::EncodePng(picture);
}

// A ZIP64 archive whose first entry is a stored 16 x 16 PNG and whose
// central directory lists AEntries entries in all, every further one with a
// short name and the first entry's data.
TBytes ListingArchive(std::uint32_t AEntries)
{
    fixtures::THandZip zip(SmallPng());
    zip.Out.reserve(std::size_t(AEntries) * 52 + 400);
    const std::uint64_t directory = zip.Records(AEntries);
    zip.End64(AEntries, zip.Size() - directory, directory);
    return std::move(zip.Out);
}

// A stored 16 x 16 PNG at offset 0, zeros, then a ZIP64 end record listing
// AListed entries in a directory at offset 0 as large as libzip takes for that
// count (46 bytes an entry). The zeros are a hole in the file.
bool WriteCountAtStart(const QString &APath, std::uint64_t AListed)
{
    fixtures::THandZip zip(SmallPng());
    const std::uint64_t size = std::max<std::uint64_t>(AListed * 46, zip.Size());
    zip.Gap(size - zip.Size());
    zip.End64(AListed, size, 0);
    QFile file(APath);
    const auto *out = reinterpret_cast<const char *>(zip.Out.data());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(out, qint64(zip.GapAt)) == qint64(zip.GapAt)
           && file.resize(qint64(zip.GapAt + zip.GapBytes)) && file.seek(file.size())
           && file.write(out + zip.GapAt, qint64(zip.Out.size() - zip.GapAt)) == qint64(zip.Out.size() - zip.GapAt);
}

int Make(const QString &ADir, std::uint64_t AZeroMiB, std::uint32_t AEntries, std::uint64_t AListed)
{
    QDir().mkpath(ADir);
    const QString zeros = ADir + QStringLiteral("/zeros.qmr");
    const QString listing = ADir + QStringLiteral("/entries.qmr");
    TPictureIO::WriteWholeFile(zeros, ZerosArchive(AZeroMiB));
    TPictureIO::WriteWholeFile(listing, ListingArchive(AEntries));
    const QString atStart = ADir + QStringLiteral("/zip64-count-offset-0.qmr");
    if (!WriteCountAtStart(atStart, AListed)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(atStart));
        return 1;
    }
    std::printf("%s: %.2f MB, one entry of %llu MiB of zeros\n", qPrintable(zeros), QFileInfo(zeros).size() / 1e6,
                static_cast<unsigned long long>(AZeroMiB));
    std::printf("%s: %.2f MB, %u entries listed (ZIP64)\n", qPrintable(listing), QFileInfo(listing).size() / 1e6,
                AEntries);
    std::printf("%s: %.2f MB, %llu entries listed at offset 0 (ZIP64)\n", qPrintable(atStart),
                QFileInfo(atStart).size() / 1e6, static_cast<unsigned long long>(AListed));
    return 0;
}

int Open(int argc, char **argv)
{
    TBenchHome home;
    if (!home.Valid())
        return 1;
    QApplication app(argc, argv);
    TUIStringRepository::Instance();
    {
        TBenchWindow bench;
        BenchWait([] { return true; });
        for (int i = 2; i < argc; ++i) {
            const QString path = QString::fromLocal8Bit(argv[i]);
            bench.Dialogs.OpenPath = path;
            const double idle = ProcessMemoryMiB("VmRSS");
            if (!ResetPeakMemory())
                std::fprintf(stderr, "cannot reset the peak (/proc/self/clear_refs)\n");
            const int messagesBefore = bench.Dialogs.Others;
            const double ms = BenchTimeMs([&] { bench.Window.btnOpenClick(nullptr); }, [&] { return bench.Idle(); });
            const double peak = ProcessMemoryMiB("VmHWM");
            const double fileMiB = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
            std::printf("%s (%.1f MiB): %.0f ms, resident before %.0f MiB, peak %.0f MiB (+%.0f MiB, "
                        "+%.0f MiB beyond the file), %s, %d message(s)\n",
                        qPrintable(QFileInfo(path).fileName()), fileMiB, ms, idle, peak, peak - idle,
                        peak - idle - fileMiB,
                        bench.Window.Picture().isNull() ? "refused" : "opened",
                        bench.Dialogs.Others - messagesBefore);
        }
    }
    TUIStringRepository::FreeInstance();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "make") == 0)
        return Make(QString::fromLocal8Bit(argv[2]), argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 1080,
                    argc >= 5 ? std::uint32_t(std::strtoul(argv[4], nullptr, 10)) : 2'000'000,
                    argc >= 6 ? std::strtoull(argv[5], nullptr, 10) : 24'000'000);
    if (argc >= 3 && std::strcmp(argv[1], "open") == 0)
        return Open(argc, argv);
    std::fprintf(stderr, "usage: %s make DIR [zero-MiB [entries [listed]]] | open FILE...\n", argv[0]);
    return 2;
}
