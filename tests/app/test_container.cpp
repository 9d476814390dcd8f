// The container file, picture decoding and the pixel copy, without a window.

#include "PictureFixtures.h"
#include "ResidentMemory.h"
#include "ZipFixtures.h"
#include "TestEnv.h"
#include "uContainer.h"
#include "uExceptions.h"
#include "uPictureIO.h"
#include "uZipRead.h"

#include <QDateTime>
#include <QImageReader>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <sys/stat.h>

using namespace fixtures;

namespace {

// Runs the decoder alone and returns its exception's message, or an empty string when decoding
// succeeds. Tests compare Read's error with it and add it to failure output.
QString DecodeError(const TBytes &AData)
{
    try {
        TPictureIO::Decode(AData);
    } catch (const Exception &e) {
        return e.Message();
    }
    return {};
}

} // namespace

// A picture is built, read back and compared pixel by pixel. The colour of fully transparent
// pixels must survive, which a premultiplied format would lose.
TEST(Container, RoundTripKeepsSizeAndEveryPixelAlphaZeroIncluded)
{
    const QImage picture = PatternImage(97, 53);
    const TBytes archive = TContainerFile::Build(picture, QStringLiteral("holiday.png"));
    const TContainerFile::TReadResult read = TContainerFile::Read(archive);
    ASSERT_EQ(read.Status, TContainerFile::TReadStatus::Ok) << read.Error.toStdString();
    EXPECT_EQ(read.Picture.format(), QImage::Format_ARGB32);
    EXPECT_TRUE(SamePixels(read.Picture, picture));
    // Transparent pixels kept their own colour bits.
    EXPECT_EQ(read.Picture.pixel(0, 0), picture.pixel(0, 0));
    // Pixel (4, 0) of the pattern is fully transparent yet has a non-zero colour, so it shows the
    // colour was kept and not set to zero.
    EXPECT_EQ(qAlpha(read.Picture.pixel(4, 0)), 0);
    EXPECT_NE(read.Picture.pixel(4, 0) & 0xFFFFFF, 0u);
}

// The archive is listed without the reader: one entry with the given name and Deflate as its
// method, whose bytes equal a fresh EncodePng of the same picture.
TEST(Container, HoldsExactlyOneDeflateEntryWithTheGivenName)
{
    const TBytes archive = TContainerFile::Build(PatternImage(16, 16), QStringLiteral("holiday.png"));
    const auto entries = ListZip(archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, QStringLiteral("holiday.png"));
    EXPECT_EQ(entries[0].Method, ZIP_CM_DEFLATE);
    // The entry is the PNG form of the picture, byte for byte.
    const TBytes png = TPictureIO::EncodePng(PatternImage(16, 16));
    EXPECT_EQ(entries[0].Size, png.size());
    TBytes entry;
    // ReadFirstEntry fills entry and returns true when it succeeds.
    ASSERT_TRUE(TContainerFile::ReadFirstEntry(archive, entry));
    EXPECT_EQ(entry, png);
}

// The entry is expected to be the PNG in stored Deflate blocks, each holding at most 65535 bytes
// behind a 5-byte header. A 120000-byte PNG would need (120000 + 65534) / 65535 = 2 blocks and
// cost 120010 bytes.
TEST(Container, ThePngIsNotCompressedTwice)
{
    // Larger than one stored block: the entry costs the PNG plus 5 bytes a block.
    QImage picture(200, 150, QImage::Format_ARGB32);
    // Seed 5 makes the noise the same on every run. A 200-pixel ARGB32 row is 800 bytes, so
    // sizeInBytes / 4 words cover every pixel.
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32 *>(picture.bits()), picture.sizeInBytes() / 4);
    const TBytes png = TPictureIO::EncodePng(picture);
    // Over 65535 bytes, so the entry spans more than one block.
    ASSERT_GT(png.size(), 65535u);
    const TBytes archive = TContainerFile::Build(picture, QStringLiteral("big.png"));
    const auto entries = ListZip(archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Method, ZIP_CM_DEFLATE);
    // (png.size() + 65534) / 65535 is the block count, rounded up.
    EXPECT_EQ(entries[0].CompressedSize, png.size() + 5 * ((png.size() + 65534) / 65535));
    const TContainerFile::TReadResult read = TContainerFile::Read(archive);
    ASSERT_EQ(read.Status, TContainerFile::TReadStatus::Ok) << read.Error.toStdString();
    EXPECT_TRUE(SamePixels(read.Picture, picture));
}

// A name with a diaeresis and CJK characters comes back equal from the listing.
TEST(Container, NonAsciiEntryNameSurvives)
{
    const TBytes archive = TContainerFile::Build(PatternImage(4, 4), QStringLiteral("Zürich 東京.png"));
    const auto entries = ListZip(archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, QStringLiteral("Zürich 東京.png"));
}

TEST(Container, BuildsNothingWithoutAPicture)
{
    // A null image is refused with an Exception, and no archive is built.
    EXPECT_THROW(TContainerFile::Build(QImage(), QStringLiteral("a.png")), Exception);
}

// The hint's file name wins over the opened one, and its last dot starts the part swapped for
// .png. "/d/holiday.photo.QMR" keeps holiday.photo despite the upper case, "/d/archive" has no dot
// and gets .png appended, "/d/.qmr" and "/d/" leave an empty base, and with both empty the result
// is image.png.
TEST(Container, EntryNames)
{
    struct TCase
    {
        const char *Hint;
        const char *OpenedFileName;
        const char *Expected;
    };
    // clang-format off
    const TCase cases[] = {
        {"/home/u/holiday.qmr", "",               "holiday.png"},
        {"/home/u/pic.qmr",     "holiday.qmr",    "pic.png"},      // Save As: the chosen path wins
        {"",                    "holiday.qmr",    "holiday.png"},
        {"",                    "",               "image.png"},
        {"/d/holiday.photo.QMR", "",              "holiday.photo.png"},
        {"/d/archive",          "",               "archive.png"},  // no dot: appended
        {"/d.x/archive",        "",               "archive.png"},  // a dot in a folder does not count
        {"/d/.qmr",             "",               ".png"},
        {"/d/",                 "",               ".png"},
    };
    // clang-format on
    for (const TCase &c : cases)
        EXPECT_EQ(TContainerFile::EntryName(QString::fromUtf8(c.Hint), QString::fromUtf8(c.OpenedFileName)),
                  QString::fromUtf8(c.Expected))
            << c.Hint << " / " << c.OpenedFileName;
}

// Read takes the first entry whatever its name, and the second entry plays no part.
TEST(Container, ReadsTheFirstEntryWhateverItsName)
{
    const QImage picture = PatternImage(8, 5);
    const TBytes archive = MakeZip({{"first.bin", TPictureIO::EncodePng(picture)},
                                    {"second.png", TPictureIO::EncodePng(PatternImage(3, 3))}});
    const auto read = TContainerFile::Read(archive);
    ASSERT_EQ(read.Status, TContainerFile::TReadStatus::Ok);
    EXPECT_TRUE(SamePixels(read.Picture, picture));
}

// An entry kept with the store method, without compression, reads as well.
TEST(Container, StoredEntryReadsToo)
{
    const QImage picture = PatternImage(8, 5);
    const auto read = TContainerFile::Read(MakeZip({{"a.png", TPictureIO::EncodePng(picture)}}, ZIP_CM_STORE));
    ASSERT_EQ(read.Status, TContainerFile::TReadStatus::Ok);
    EXPECT_TRUE(SamePixels(read.Picture, picture));
}

// Each input gets its expected status and a null picture. Climbing, foldered, absolute or ".."
// names and a leading folder entry mean the data is not a container. An entry that is no picture
// is a picture error with a message.
TEST(Container, RefusedInputsWriteNothing)
{
    TTestEnv env;
    const TBytes png = TPictureIO::EncodePng(PatternImage(8, 8));
    using S = TContainerFile::TReadStatus;
    struct TCase
    {
        const char *What;
        TBytes Data;
        S Expected;
    };
    const std::vector<TCase> cases = {
        {"empty", {}, S::NotContainer},
        {"a PNG", png, S::NotContainer},
        {"text", ToBytes("just some text, not an archive"), S::NotContainer},
        {"no entries", EmptyZip(), S::NotContainer},
        {"climbing name", MakeZip({{"../../x.png", png}}), S::NotContainer},
        {"folder in name", MakeZip({{"sub/x.png", png}}), S::NotContainer},
        {"absolute name", MakeZip({{"/tmp/x.png", png}}), S::NotContainer},
        {"folder entry first", MakeZip({{"dir/", {}}, {"x.png", png}}), S::NotContainer},
        {"dot-dot name", MakeZip({{"..", png}}), S::NotContainer},
        {"entry not a picture", MakeZip({{"x.png", ToBytes("hello")}}), S::PictureError},
        {"empty entry", MakeZip({{"x.png", {}}}), S::PictureError},
        {"truncated archive", TBytes(png.begin(), png.begin() + 10), S::NotContainer},
    };
    // The environment root is listed before and after, so a refused name that led to any file
    // being written fails the test.
    const QStringList parentBefore = Listing(env.Root());
    for (const TCase &c : cases) {
        const auto read = TContainerFile::Read(c.Data);
        EXPECT_EQ(read.Status, c.Expected) << c.What;
        EXPECT_TRUE(read.Picture.isNull()) << c.What;
        if (c.Expected == S::PictureError) {
            EXPECT_FALSE(read.Error.isEmpty()) << c.What;
        }
    }
    EXPECT_EQ(Listing(env.Root()), parentBefore);
}

// Cutting the archive by one byte, to half its length or to 30 bytes must never read as Ok.
TEST(Container, TruncatedArchiveIsRefused)
{
    const TBytes archive = TContainerFile::Build(PatternImage(30, 30), QStringLiteral("a.png"));
    for (size_t keep : {archive.size() - 1, archive.size() / 2, size_t(30)}) {
        const auto read = TContainerFile::Read(TBytes(archive.begin(), archive.begin() + std::ptrdiff_t(keep)));
        EXPECT_NE(read.Status, TContainerFile::TReadStatus::Ok) << keep;
    }
}

// The bound is inclusive: 65536 bytes pass at 65536 and fail at 65535. The failed call leaves
// entry empty, although it held 64 KiB from the first call.
TEST(Container, EntryBeyondTheBoundIsRefused)
{
    const TBytes zeros(64 * 1024, 0);
    const TBytes archive = MakeZip({{"x.png", zeros}});
    TBytes entry;
    EXPECT_TRUE(TContainerFile::ReadFirstEntry(archive, entry, 64 * 1024));
    EXPECT_EQ(entry.size(), zeros.size());
    EXPECT_FALSE(TContainerFile::ReadFirstEntry(archive, entry, 64 * 1024 - 1));
    EXPECT_TRUE(entry.empty());
}

// In a ZIP local file header the uncompressed size sits at offset 22, and in a central directory
// header, after "PK\1\2", at offset 24. With both claiming 100 bytes and a bound of 1000,
// inflating must stop at the bound and not trust the fields.
TEST(Container, LyingSizeFieldsStopAtTheBound)
{
    // The archive claims 100 bytes; the Deflate data inflates to 64 KiB.
    TBytes archive = MakeZip({{"x.png", TBytes(64 * 1024, 0)}});
    auto put32 = [&archive](size_t AAt, std::uint32_t AValue) {
        for (int i = 0; i < 4; ++i)
            archive[AAt + size_t(i)] = std::uint8_t(AValue >> (8 * i));
    };
    // The archive starts with the local header, so offset 22 falls inside it.
    ASSERT_EQ(archive[0], 'P');
    put32(22, 100); // local header: uncompressed size
    // The condition i + 4 < size keeps all four signature bytes in range.
    for (size_t i = 0; i + 4 < archive.size(); ++i)
        if (archive[i] == 'P' && archive[i + 1] == 'K' && archive[i + 2] == 1 && archive[i + 3] == 2)
            put32(i + 24, 100); // central directory: uncompressed size
    TBytes entry;
    EXPECT_FALSE(TContainerFile::ReadFirstEntry(archive, entry, 1000));
    EXPECT_TRUE(entry.empty());
}

TEST(Container, EntryLargerThanItsPictureCanNeedIsRefused)
{
    // A 16 x 16 picture followed by zeros: harmless after the picture, but
    // far more than such a picture can need once they reach many MiB.
    const TBytes png = TPictureIO::EncodePng(PatternImage(16, 16));
    // 1024 trailing zeros are accepted, and 17 MiB is refused as not a container. The 1 MiB in the
    // expectation only separates the two sizes tried.
    for (const std::size_t trailing : {std::size_t{1024}, std::size_t{17} << 20}) {
        TBytes data = png;
        data.resize(png.size() + trailing, 0);
        const auto read = TContainerFile::Read(MakeZip({{"x.png", data}}));
        EXPECT_EQ(read.Status, trailing < (std::size_t{1} << 20) ? TContainerFile::TReadStatus::Ok
                                                                 : TContainerFile::TReadStatus::NotContainer)
            << trailing;
    }
}

// Only the first entry is read, but libzip builds the whole central
// directory first: an archive that lists more entries than a container
// plausibly holds, entries where no directory record starts, or a directory
// the file cannot hold, is refused from its end records, before libzip
// reads a directory.
TEST(Container, ArchivesListingTooManyEntriesAreRefused)
{
    using S = TContainerFile::TReadStatus;
    const QImage picture = PatternImage(8, 5);
    const TBytes png = TPictureIO::EncodePng(picture);
    // a.png comes first, followed by AExtras one-byte text entries named 0.txt, 1.txt and so on.
    // MaxEntries - 1 extras make MaxEntries entries, the most accepted.
    auto withExtras = [&png](std::size_t AExtras) {
        std::vector<TEntry> entries = {{"a.png", png}};
        for (std::size_t i = 0; i < AExtras; ++i)
            entries.push_back({QByteArray::number(qulonglong(i)) + ".txt", ToBytes("x")});
        return MakeZip(entries);
    };
    // Writes ARecords directory records after the entry, then ZIP64 end records listing AListed
    // entries. The directory is claimed to be ASizeClaimed bytes, or the bytes of the records
    // actually written when ASizeClaimed is 0.
    auto zip64 = [&png](std::uint64_t ARecords, std::uint64_t AListed, std::uint64_t ASizeClaimed) {
        THandZip zip(png);
        const std::uint64_t at = zip.Records(ARecords);
        zip.End64(AListed, ASizeClaimed ? ASizeClaimed : zip.Size() - at, at);
        return zip.Out;
    };
    // The 16-bit count in the plain end record keeps 65537 mod 65536 = 1.
    THandZip modulo(png); // 65537 records, the end record says 1
    const std::uint64_t moduloAt = modulo.Records(65537);
    modulo.End(65537, modulo.Size() - moduloAt, moduloAt);
    // The last end record describes a one-record directory, but an earlier one in the file lists
    // 200.
    THandZip twoEnds(png); // an earlier end record with a large directory
    const std::uint64_t largeAt = twoEnds.Records(200);
    twoEnds.End(200, twoEnds.Size() - largeAt, largeAt);
    const std::uint64_t smallAt = twoEnds.Records(1);
    twoEnds.End(1, twoEnds.Size() - smallAt, smallAt);
    // The claimed directory starts at offset 0 and spans the whole file, so it lies on the first
    // entry's local header. AWide picks ZIP64 end records over the plain one.
    auto atStart = [&png](std::uint64_t AListed, bool AWide) { // a directory on the local header
        THandZip zip(png);
        AWide ? zip.End64(AListed, zip.Size(), 0) : zip.End(AListed, zip.Size(), 0);
        return zip.Out;
    };
    // A ZIP64 directory from offset 0 over its own end records (56 + 20 + 22
    // bytes), which libzip still allocates for in a file longer than the 64 KiB
    // it searches; then a sound directory.
    QImage noise(150, 150, QImage::Format_ARGB32);
    // Seed 3 noise over 150 x 150 pixels makes a PNG that the next line checks is over 70000
    // bytes.
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(noise.bits()), noise.sizeInBytes() / 4);
    THandZip overrun(TPictureIO::EncodePng(noise));
    ASSERT_GT(overrun.Size(), 70'000u);
    // The claim is one record for each 46 bytes of the claimed directory.
    overrun.End64((overrun.Size() + 98) / 46, overrun.Size() + 98, 0);
    const std::uint64_t soundAt = overrun.Records(1);
    overrun.End(1, overrun.Size() - soundAt, soundAt);
    // The same from offset 0 to where libzip's reach for a ZIP64 directory
    // ends (the ZIP64 record's offset plus where the 64 KiB it searches
    // starts), or a byte past it; then a sound directory. It lists a record
    // per 46 bytes, as many as libzip takes for its size. The first entry is
    // the picture padded past 64 KiB.
    auto reaching = [&png](std::uint64_t APast) {
        TBytes padded = png;
        padded.resize(70'000, 0);
        THandZip zip(padded);
        const std::uint64_t record = zip.Size();
        const std::uint64_t fileSize = record + 98 + 51 + 22; // ZIP64 records, a.png's record, end record
        const std::uint64_t reach = fileSize - (0x10000 + 22 + 20) + record;
        zip.End64((reach + APast) / 46, reach + APast, 0);
        const std::uint64_t at = zip.Records(1);
        zip.End(1, zip.Size() - at, at);
        // Checks that the layout adds up to fileSize, on which reach depends.
        EXPECT_EQ(zip.Size(), fileSize);
        return zip.Out;
    };

    struct TCase
    {
        const char *What;
        TBytes Data;
        S Expected;
    };
    const std::vector<TCase> cases = {
        {"64 entries", withExtras(TContainerFile::MaxEntries - 1), S::Ok},
        {"65 entries", withExtras(TContainerFile::MaxEntries), S::NotContainer},
        {"ZIP64, one entry", zip64(1, 1, 0), S::Ok},
        {"ZIP64 listing 2 million, directory of one", zip64(1, 2'000'000, 0), S::NotContainer},
        {"ZIP64 directory larger than the file", zip64(1, 2'000'000, 2'000'000ull * 51), S::NotContainer},
        {"65537 records, count kept modulo 65536", modulo.Out, S::NotContainer},
        {"earlier end record listing 200", twoEnds.Out, S::NotContainer},
        {"ZIP64 listing 24 million at offset 0, on the local header", atStart(24'000'000, true), S::NotContainer},
        {"one entry listed at offset 0, on the local header", atStart(1, false), S::NotContainer},
        {"ZIP64 directory running over its end records", overrun.Out, S::NotContainer},
        {"ZIP64 directory ending where libzip's reach ends", reaching(0), S::NotContainer},
        {"ZIP64 directory ending a byte past libzip's reach", reaching(1), S::Ok},
    };
    for (const TCase &c : cases) {
        // Told from the end records alone.
        EXPECT_EQ(ZipDirectoryPlausible(c.Data.data(), c.Data.size(), TContainerFile::MaxEntries),
                  c.Expected == S::Ok)
            << c.What;
        TContainerFile::TReadResult read;
        // Peak resident growth, when it can be measured, stays below 4 MiB, so no refused
        // directory was allocated for.
        const long growth = PeakGrowthKiB([&] { read = TContainerFile::Read(c.Data); });
        EXPECT_EQ(read.Status, c.Expected) << c.What;
        if (c.Expected == S::Ok) {
            EXPECT_TRUE(SamePixels(read.Picture, picture)) << c.What;
        }
        if (growth >= 0) {
            EXPECT_LT(growth, 4 * 1024) << c.What;
        }
    }
    // Listing nothing is no directory too many (such an archive is refused
    // later, having no entry).
    const TBytes empty = EmptyZip();
    EXPECT_TRUE(ZipDirectoryPlausible(empty.data(), empty.size(), TContainerFile::MaxEntries));
}

// An entry longer than its first MiB is refused on those bytes when no
// decoder takes them for a picture, with the message decoding the whole entry
// gives, and the rest is never inflated. A recognised format whose size the
// first MiB does not tell (a TIFF with its directory at the end) is read whole.
TEST(Container, LongEntryNoDecoderTakesIsRefusedOnItsFirstMiB)
{
    using S = TContainerFile::TReadStatus;
    // Seed 9 noise over 700 x 500 pixels gives a TIFF over 1 MiB, as the next line asserts.
    QImage wide(700, 500, QImage::Format_ARGB32);
    QRandomGenerator(9).fillRange(reinterpret_cast<quint32 *>(wide.bits()), wide.sizeInBytes() / 4);
    const TBytes tiff = Encode(wide, "tiff");
    ASSERT_GT(tiff.size(), std::size_t{1} << 20);
    struct TCase
    {
        const char *What;
        TBytes Entry;
        S Expected;
    };
    // 24 MiB of zeros or of 'a' is no picture. The TIFF keeps its directory at the end, so it must
    // be read whole.
    const std::vector<TCase> cases = {
        {"24 MiB of zeros", TBytes(std::size_t{24} << 20, 0), S::PictureError},
        {"24 MiB of text", TBytes(std::size_t{24} << 20, 'a'), S::PictureError},
        {"tiff, directory last", tiff, S::Ok},
    };
    for (const TCase &c : cases) {
        const TBytes archive = MakeZip({{"x.png", c.Entry}});
        TContainerFile::TReadResult read;
        const long growth = PeakGrowthKiB([&] { read = TContainerFile::Read(archive); });
        EXPECT_EQ(read.Status, c.Expected) << c.What;
        if (c.Expected == S::Ok) {
            EXPECT_EQ(read.Picture.size(), wide.size()) << c.What;
            continue;
        }
        // The error must equal the one from decoding the whole entry.
        EXPECT_EQ(read.Error, DecodeError(c.Entry)) << c.What;
        if (growth >= 0) {
            EXPECT_LT(growth, 8 * 1024) << c.What; // the first MiB, not the whole entry
        }
        TBytes entry;
        // With its default bound, ReadFirstEntry also refuses each 24 MiB entry and leaves the
        // buffer empty.
        EXPECT_FALSE(TContainerFile::ReadFirstEntry(archive, entry)) << c.What;
        EXPECT_TRUE(entry.empty()) << c.What;
    }
}

// Each picture encoded in each format decodes to ARGB32 at 40 x 30. Pixels are compared only where
// Lossless holds, so 16-bit samples, JPEG and TIFF with alpha are not expected to be exact.
TEST(PictureDecode, EveryFormatBecomesArgb32)
{
    const QImage source = PatternImage(40, 30);
    QImage opaque = source.convertToFormat(QImage::Format_RGB32);
    QImage palette = source.convertToFormat(QImage::Format_Indexed8);
    QImage opaquePalette = opaque.convertToFormat(QImage::Format_Indexed8);
    QImage grey = source.convertToFormat(QImage::Format_Grayscale8);
    QImage grey16 = source.convertToFormat(QImage::Format_Grayscale16);
    QImage deep = source.convertToFormat(QImage::Format_RGBA64);
    struct TCase
    {
        const char *What;
        QImage Image;
        const char *Format;
        bool Lossless;
    };
    const std::vector<TCase> cases = {
        {"png with alpha", source, "png", true},
        {"png opaque", opaque, "png", true},
        {"palette png", palette, "png", true},
        {"grey png", grey, "png", true},
        {"16-bit grey png", grey16, "png", false},
        {"16-bit rgba png", deep, "png", false},
        {"jpeg", opaque, "jpg", false},
        {"bmp", opaque, "bmp", true},
        {"gif", opaquePalette, "gif", true},
        {"tiff with alpha", source, "tiff", false},
        {"tiff opaque", opaque, "tiff", true},
    };
    for (const TCase &c : cases) {
        const TBytes file = Encode(c.Image, c.Format);
        ASSERT_FALSE(file.empty()) << c.What;
        QImage decoded;
        // When decoding throws, the decoder's message is printed with the case.
        ASSERT_NO_THROW(decoded = TPictureIO::Decode(file)) << c.What << ": " << DecodeError(file).toStdString();
        EXPECT_EQ(decoded.format(), QImage::Format_ARGB32) << c.What;
        EXPECT_EQ(decoded.size(), QSize(40, 30)) << c.What;
        if (c.Lossless) {
            // The expected pixels are the source converted to ARGB32, so palette and grey sources
            // compare as colours.
            EXPECT_TRUE(SamePixels(decoded, c.Image.convertToFormat(QImage::Format_ARGB32))) << c.What;
        }
    }
}

// Each refused input throws with a non-empty message.
TEST(PictureDecode, RefusedInputsSayWhy)
{
    const TBytes png = TPictureIO::EncodePng(PatternImage(64, 64));
    struct TCase
    {
        const char *What;
        TBytes Data;
    };
    // 33 bytes are the 8-byte PNG signature plus the 25-byte IHDR chunk (length, type, 13 data
    // bytes, CRC), so the size is declared but no pixel data follows.
    const std::vector<TCase> cases = {
        {"empty", {}},
        {"text", ToBytes("this is text, not a picture")},
        {"truncated png", TBytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2))},
        {"header only", TBytes(png.begin(), png.begin() + 33)},
    };
    for (const TCase &c : cases)
        EXPECT_FALSE(DecodeError(c.Data).isEmpty()) << c.What;
}

TEST(PictureDecode, HeaderDeclaringTooManyPixelsIsRefusedBeforeReading)
{
    // A header declaring 100000 x 100000 is refused from the header alone, and the message gives
    // "too large" and the declared size.
    const QString why = DecodeError(PngHeaderOnly(100000, 100000));
    EXPECT_TRUE(why.contains(QStringLiteral("too large"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("100000 x 100000"))) << why.toStdString();
}

TEST(PictureDecode, LargePhotoOpensDespiteQtsDefaultLimit)
{
    // 6000 x 6000 needs 144 MB, over Qt's default limit of 128 MB.
    QImage big(6000, 6000, QImage::Format_RGB32);
    big.fill(QColor(10, 200, 30));
    const TBytes file = Encode(big, "png");
    // The source is released after encoding, so two full pictures are not held at once.
    big = QImage();
    QImage decoded;
    ASSERT_NO_THROW(decoded = TPictureIO::Decode(file)) << DecodeError(file).toStdString();
    EXPECT_EQ(decoded.size(), QSize(6000, 6000));
    // Every pixel had the fill colour, so the far corner confirms that the last row decoded,
    // opaque.
    EXPECT_EQ(decoded.pixel(5999, 5999), qRgba(10, 200, 30, 255));
    // After decoding, QImageReader's process-wide limit, counted in megabytes, is at least 1024.
    EXPECT_GE(QImageReader::allocationLimit(), 1024);
}

// For each source format, a same-size ARGB32 destination must end up equal to the source converted
// to ARGB32.
TEST(PixelCopy, SameFormatCopiesRowsOtherFormatsConvert)
{
    const QImage source = PatternImage(33, 17);
    struct TCase
    {
        const char *What;
        QImage Src;
    };
    const std::vector<TCase> cases = {
        {"argb32", source},
        {"rgb32", source.convertToFormat(QImage::Format_RGB32)},
        {"indexed8", source.convertToFormat(QImage::Format_Indexed8)},
        {"rgb888", source.convertToFormat(QImage::Format_RGB888)},
        {"premultiplied", source.convertToFormat(QImage::Format_ARGB32_Premultiplied)},
    };
    for (const TCase &c : cases) {
        QImage dst(c.Src.size(), QImage::Format_ARGB32);
        // Zero-filled first, so any pixel that is not written shows up.
        dst.fill(0);
        TPictureIO::CopyBitmapPixelsFast(c.Src, dst);
        EXPECT_TRUE(SamePixels(dst, c.Src.convertToFormat(QImage::Format_ARGB32))) << c.What;
    }
}

// The source fills the top-left 10 x 100 of a 12 x 130 destination, and column 10 and row 100 keep
// the fill.
TEST(PixelCopy, LargerDestinationGetsTheTopLeftAndKeepsTheRest)
{
    const QImage source = PatternImage(10, 100); // more rows than one band
    QImage dst(12, 130, QImage::Format_ARGB32);
    dst.fill(qRgba(1, 2, 3, 4));
    TPictureIO::CopyBitmapPixelsFast(source.convertToFormat(QImage::Format_RGB32), dst);
    EXPECT_EQ(dst.pixel(9, 99), source.convertToFormat(QImage::Format_RGB32).pixel(9, 99));
    EXPECT_EQ(dst.pixel(10, 0), qRgba(1, 2, 3, 4));
    EXPECT_EQ(dst.pixel(0, 100), qRgba(1, 2, 3, 4));
}

// A destination smaller than the source is left as it was, a null destination stays null, and a
// null source leaves the destination unchanged.
TEST(PixelCopy, SmallerDestinationOrNullImageCopiesNothing)
{
    const QImage source = PatternImage(10, 10);
    QImage small(5, 5, QImage::Format_ARGB32);
    small.fill(0);
    TPictureIO::CopyBitmapPixelsFast(source, small);
    EXPECT_EQ(small.pixel(0, 0), 0u);
    QImage null;
    TPictureIO::CopyBitmapPixelsFast(source, null);
    EXPECT_TRUE(null.isNull());
    TPictureIO::CopyBitmapPixelsFast(QImage(), small);
    EXPECT_EQ(small.pixel(0, 0), 0u);
}

TEST(FileNames, ContainerRuleAndExtensions)
{
    struct TCase
    {
        const char *Path;
        const char *Extension;
        bool Container;
    };
    // clang-format off
    const TCase cases[] = {
        {"/d/photo.qmr",        ".qmr", true},
        {"/d/photo.QMR",        ".qmr", true},
        {"/d/photo.QmR",        ".qmr", true},
        {"/d/photo.qmr.png",    ".png", false},
        {"/d/photo",            "",     false},
        {"/d.qmr/photo",        "",     false},
        {"/d/.qmr",             ".qmr", true},
        {"content://x/y/a.QMR", ".qmr", true},
        {"content://x.qmr/y",   "",     false},
        {"/d/photo.q\u0130r",   ".q\u0130r", false}, // only A to Z are folded
    };
    // clang-format on
    for (const TCase &c : cases) {
        EXPECT_EQ(TPictureIO::LowerExtension(QString::fromUtf8(c.Path)), QString::fromUtf8(c.Extension)) << c.Path;
        EXPECT_EQ(TPictureIO::IsContainerPath(QString::fromUtf8(c.Path)), c.Container) << c.Path;
    }
}

// The cases keep "report.pdf". Names starting "doc-" in either case, a name with no dot and an
// empty name become the fixed prefix plus the time as yyyyMMdd_HHmmss and the given extension.
TEST(FileNames, FriendlyFileName)
{
    const QDateTime at(QDate(2024, 1, 31), QTime(23, 59, 59));
    struct TCase
    {
        const char *Display;
        const char *Ext;
        const char *Expected;
    };
    // clang-format off
    const TCase cases[] = {
        {"report.pdf", ".png", "report.pdf"},
        {"doc-1234",   ".png", "Quillmarsh_20240131_235959.png"},
        {"DOC-12.pdf", ".png", "Quillmarsh_20240131_235959.png"},
        {"",           ".png", "Quillmarsh_20240131_235959.png"},
        {"scan",       ".qmr", "Quillmarsh_20240131_235959.qmr"},
    };
    // clang-format on
    for (const TCase &c : cases)
        EXPECT_EQ(TPictureIO::FriendlyFileName(QString::fromUtf8(c.Display), QString::fromUtf8(c.Ext), at),
                  QString::fromUtf8(c.Expected))
            << c.Display;
    // Month, day, hour, minute and second are single digits here, and each is padded to two.
    const QDateTime morning(QDate(2023, 2, 3), QTime(4, 5, 6));
    EXPECT_EQ(TPictureIO::FriendlyFileName({}, QStringLiteral(".png"), morning),
              QStringLiteral("Quillmarsh_20230203_040506.png"));
}

// 3 MiB + 17 bytes round-trip, and a limit of 1024 throws for the larger file. Missing and
// unwritable paths throw, and empty content round-trips too.
TEST(WholeFiles, ReadAndWrite)
{
    TTestEnv env;
    const QString path = env.Temp() + QStringLiteral("/a.bin");
    TBytes data(3 * 1024 * 1024 + 17);
    // std::uint8_t keeps the low 8 bits of i * 31.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 31);
    TPictureIO::WriteWholeFile(path, data);
    EXPECT_EQ(TPictureIO::ReadWholeFile(path), data);
    EXPECT_THROW(TPictureIO::ReadWholeFile(path, 1024), Exception);
    EXPECT_THROW(TPictureIO::ReadWholeFile(env.Temp() + QStringLiteral("/missing")), Exception);
    EXPECT_THROW(TPictureIO::WriteWholeFile(env.Temp() + QStringLiteral("/no/such/folder/x"), data), Exception);
    // Writing empty content over the file leaves it empty, with none of its old bytes.
    TPictureIO::WriteWholeFile(path, {});
    EXPECT_TRUE(TPictureIO::ReadWholeFile(path).empty());
}

// Only plain files are read: a pipe would block the open and a device may
// never end. A link to a plain file is read as the file.
TEST(WholeFiles, OnlyPlainFilesAreRead)
{
    TTestEnv env;
    const QString fifo = env.Temp() + QStringLiteral("/pipe");
    // A named pipe with no writer, made with mode 0600.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString target = env.Temp() + QStringLiteral("/plain.bin");
    TPictureIO::WriteWholeFile(target, ToBytes("abc"));
    const QString link = env.Temp() + QStringLiteral("/link.bin");
    // QFile::link makes a symbolic link to the plain file.
    ASSERT_TRUE(QFile::link(target, link));

    // The pipe, an endless device and a folder each throw.
    for (const QString &path : {fifo, QStringLiteral("/dev/zero"), env.Temp()})
        EXPECT_THROW(TPictureIO::ReadWholeFile(path), Exception) << path.toStdString();
    // The link is followed and the target's bytes come back.
    EXPECT_EQ(TPictureIO::ReadWholeFile(link), ToBytes("abc"));
}
