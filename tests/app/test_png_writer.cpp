// The PNG writer: every picture comes back pixel for pixel in Qt's reader and
// in libpng, the file is laid out as PNG requires, the bytes do not depend on
// the number of threads, pictures of the previous writer still open, and the
// colour space and density of a cover reach the file.

#include "PictureFixtures.h"
#include "TestEnv.h"
#include "uContainer.h"
#include "uExceptions.h"
#include "uPictureIO.h"
#include "uPngWriter.h"
#include "uSealWork.h"

#include <QColorSpace>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>

using namespace fixtures;

namespace {

// libpng's view of a PNG: the pixels as ARGB32, or its error message.
struct TLibpngResult
{
    QImage Picture;
    std::string Error;
};

// Uses libpng's simplified API. The header is read first, then the pixels are read as BGRA rows
// straight into a QImage using its own row stride.
TLibpngResult DecodeWithLibpng(const TBytes &APng)
{
    TLibpngResult result;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Fails on a bad signature or header, with the reason in image.message.
    if (!png_image_begin_read_from_memory(&image, APng.data(), APng.size())) {
        result.Error = image.message;
        return result;
    }
    image.format = PNG_FORMAT_BGRA; // byte order of Format_ARGB32 on little-endian
    QImage picture(int(image.width), int(image.height), QImage::Format_ARGB32);
    // A failure here covers bad CRCs, a broken zlib stream or short data; the image is freed
    // before returning.
    if (!png_image_finish_read(&image, nullptr, picture.bits(), int(picture.bytesPerLine()), nullptr)) {
        result.Error = image.message;
        png_image_free(&image);
        return result;
    }
    result.Picture = picture;
    return result;
}

// What libpng itself reads of a PNG's colour space and density.
struct TLibpngMetadata
{
    std::string Error; // libpng's error or warnings; empty when it read cleanly
    std::optional<QByteArray> Icc;
    std::optional<int> SrgbIntent;
    std::optional<std::array<png_uint_32, 2>> DotsPerMetre; // only with the metre unit
    // Set when a pHYs chunk uses a unit other than the metre, so its values are not kept.
    bool OtherUnit = false;
};

struct TPngSource
{
    // The bytes being read and the current offset, moved forward by each read.
    const TBytes *Data;
    std::size_t At;
};

void ReadFromBytes(png_structp APng, png_bytep AOut, png_size_t ALength)
{
    auto *source = static_cast<TPngSource *>(png_get_io_ptr(APng));
    // Written as a subtraction from the remaining size so it cannot overflow. png_error does not
    // return; it goes to ErrorExit.
    if (ALength > source->Data->size() - source->At)
        png_error(APng, "read past the end");
    std::memcpy(AOut, source->Data->data() + source->At, ALength);
    source->At += ALength;
}

// Serves as libpng's warning handler and is also called by ErrorExit. Each message is appended
// with "; ", so warnings also make Error non-empty.
void CollectMessage(png_structp APng, png_const_charp AMessage)
{
    static_cast<TLibpngMetadata *>(png_get_error_ptr(APng))->Error += std::string(AMessage) + "; ";
}

// Must not return to libpng: after recording the message it jumps back to the setjmp in
// ReadMetadataWithLibpng.
void ErrorExit(png_structp APng, png_const_charp AMessage)
{
    CollectMessage(APng, AMessage);
    png_longjmp(APng, 1);
}

TLibpngMetadata ReadMetadataWithLibpng(const TBytes &APng)
{
    TLibpngMetadata result;
    TPngSource source{&APng, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &result, ErrorExit, CollectMessage);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        result.Error = "out of memory";
        return result;
    }
    // Any libpng error lands here, with the message already in result.Error, and the structures
    // are freed. Fields read before the error stay set.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return result;
    }
    png_set_read_fn(png, &source, ReadFromBytes);
    png_read_info(png, info); // every chunk before the first IDAT
    png_charp name = nullptr;
    int method = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    // The profile bytes are copied because libpng owns them and frees them with the read struct.
    if (png_get_iCCP(png, info, &name, &method, &profile, &profileLength) != 0)
        result.Icc = QByteArray(reinterpret_cast<const char *>(profile), qsizetype(profileLength));
    int intent = 0;
    if (png_get_sRGB(png, info, &intent) != 0)
        result.SrgbIntent = intent;
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) != 0) {
        if (unit == PNG_RESOLUTION_METER)
            result.DotsPerMetre = std::array<png_uint_32, 2>{x, y};
        else
            result.OtherUnit = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

// A picture's colour space and density as libpng should find them: the ICC
// bytes for a space other than sRGB, intent 0 for sRGB, the density unless
// it is the default of a new image.
void ExpectMetadata(const TBytes &APng, const QColorSpace &ASpace, int ADotsX, int ADotsY)
{
    const TLibpngMetadata meta = ReadMetadataWithLibpng(APng);
    EXPECT_EQ(meta.Error, "");
    // sRGB counts only for a valid space equal to QColorSpace's sRGB. An invalid space expects
    // neither an iCCP nor an sRGB chunk.
    const bool srgb = ASpace.isValid() && ASpace == QColorSpace(QColorSpace::SRgb);
    if (ASpace.isValid() && !srgb) {
        ASSERT_TRUE(meta.Icc.has_value()) << "no iCCP";
        EXPECT_EQ(*meta.Icc, ASpace.iccProfile());
        EXPECT_EQ(QColorSpace::fromIccProfile(*meta.Icc), ASpace);
    } else {
        EXPECT_FALSE(meta.Icc.has_value()) << "an iCCP";
    }
    if (srgb) {
        ASSERT_TRUE(meta.SrgbIntent.has_value()) << "no sRGB";
        EXPECT_EQ(*meta.SrgbIntent, 0);
    } else {
        EXPECT_FALSE(meta.SrgbIntent.has_value()) << "an sRGB chunk";
    }
    const QImage blank(1, 1, QImage::Format_ARGB32);
    EXPECT_FALSE(meta.OtherUnit);
    // A pHYs is expected only when the density differs from a new image's default, checked on each
    // axis.
    if (ADotsX != blank.dotsPerMeterX() || ADotsY != blank.dotsPerMeterY()) {
        ASSERT_TRUE(meta.DotsPerMetre.has_value()) << "no pHYs";
        EXPECT_EQ((*meta.DotsPerMetre)[0], png_uint_32(ADotsX));
        EXPECT_EQ((*meta.DotsPerMetre)[1], png_uint_32(ADotsY));
    } else {
        EXPECT_FALSE(meta.DotsPerMetre.has_value()) << "a pHYs";
    }
}

// Works on a copy taken by value. An invalid space is left unset, while the density is always set,
// even to the default.
QImage WithMetadata(QImage APicture, const QColorSpace &ASpace, int ADotsX, int ADotsY)
{
    if (ASpace.isValid())
        APicture.setColorSpace(ASpace);
    APicture.setDotsPerMeterX(ADotsX);
    APicture.setDotsPerMeterY(ADotsY);
    return APicture;
}

bool SameMetadata(const QImage &A, const QImage &B)
{
    return A.colorSpace() == B.colorSpace() && A.dotsPerMeterX() == B.dotsPerMeterX()
           && A.dotsPerMeterY() == B.dotsPerMeterY();
}

// Big-endian read of four bytes, so 00 00 00 0D gives 13. The caller must make sure the four bytes
// exist.
std::uint32_t BE32(const TBytes &AData, std::size_t AAt)
{
    return (std::uint32_t(AData[AAt]) << 24) | (std::uint32_t(AData[AAt + 1]) << 16)
           | (std::uint32_t(AData[AAt + 2]) << 8) | std::uint32_t(AData[AAt + 3]);
}

struct TChunk
{
    std::string Type;
    std::size_t At = 0; // offset of its data
    std::uint32_t Length = 0;
};

// Walks the chunks, checking every CRC with zlib's CRC-32; an empty list
// when the signature, a length or a CRC is wrong.
std::vector<TChunk> Chunks(const TBytes &APng)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (APng.size() < 8 || std::memcmp(APng.data(), signature, 8) != 0)
        return {};
    std::vector<TChunk> chunks;
    std::size_t at = 8;
    while (at < APng.size()) {
        // Each chunk needs at least 12 bytes: length, type and CRC of 4 each.
        if (APng.size() - at < 12)
            return {};
        TChunk c;
        c.Length = BE32(APng, at);
        c.Type.assign(reinterpret_cast<const char *>(APng.data() + at + 4), 4);
        c.At = at + 8;
        // The declared length must fit within what is left after those 12 bytes.
        if (c.Length > APng.size() - at - 12)
            return {};
        // PNG's CRC covers the type and the data, hence the start after the length field and
        // Length + 4 bytes.
        const uLong crc = crc32(0, APng.data() + at + 4, uInt(c.Length + 4));
        if (crc != BE32(APng, c.At + c.Length))
            return {};
        chunks.push_back(c);
        // The next chunk starts after this one's data and its 4-byte CRC.
        at = c.At + c.Length + 4;
    }
    return chunks;
}

// Signature, IHDR with the expected fields, one unbroken run of IDAT, IEND
// last and empty; nothing else.
void ExpectLayout(const TBytes &APng, const QImage &APicture, int AColourType)
{
    const std::vector<TChunk> chunks = Chunks(APng);
    // At least IHDR, one IDAT and IEND.
    ASSERT_GE(chunks.size(), 3u) << "bad signature, length or CRC";
    const TChunk &ihdr = chunks.front();
    ASSERT_EQ(ihdr.Type, "IHDR");
    ASSERT_EQ(ihdr.Length, 13u);
    EXPECT_EQ(BE32(APng, ihdr.At), std::uint32_t(APicture.width()));
    EXPECT_EQ(BE32(APng, ihdr.At + 4), std::uint32_t(APicture.height()));
    EXPECT_EQ(APng[ihdr.At + 8], 8);  // bit depth
    // 2 for RGB, 6 for RGBA.
    EXPECT_EQ(APng[ihdr.At + 9], AColourType);
    EXPECT_EQ(APng[ihdr.At + 10], 0); // deflate
    EXPECT_EQ(APng[ihdr.At + 11], 0); // adaptive filtering
    EXPECT_EQ(APng[ihdr.At + 12], 0); // not interlaced
    EXPECT_EQ(chunks.back().Type, "IEND");
    EXPECT_EQ(chunks.back().Length, 0u);
    // Every chunk between the first and the last must be IDAT, so there are no ancillary chunks
    // and the IDATs form one unbroken run.
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i)
        EXPECT_EQ(chunks[i].Type, "IDAT") << "chunk " << i;
}

// Random colours, optionally random alphas with alpha 0 in every fifth pixel.
QImage Noise(int AWidth, int AHeight, bool ATransparent, quint32 ASeed = 3)
{
    QImage image(AWidth, AHeight, QImage::Format_ARGB32);
    QRandomGenerator rng(ASeed);
    for (int y = 0; y < AHeight; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < AWidth; ++x) {
            const QRgb c = rng.generate();
            // Transparent mode clears only the alpha byte where (x + y) % 5 is 0, keeping the
            // colour bits. Opaque mode forces alpha to 255. The fixed seed makes each picture the
            // same on every run.
            row[x] = ATransparent ? ((x + y) % 5 == 0 ? c & 0x00FFFFFFu : c) : (c | 0xFF000000u);
        }
    }
    return image;
}

// Smooth gradients: the filters other than None win here.
QImage Smooth(int AWidth, int AHeight, bool ATransparent)
{
    QImage image(AWidth, AHeight, QImage::Format_ARGB32);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            image.setPixel(x, y, qRgba((x * 3) & 0xFF, (y * 5) & 0xFF, (x + y) & 0xFF,
                                       ATransparent ? (x * y) & 0xFF : 255));
    return image;
}

struct TCase
{
    const char *Name;
    QImage Picture;
    // Rows per strip passed to the writer.
    int StripRows; // 0: the writer's own choice
};

std::vector<TCase> Cases()
{
    QImage clear(1, 1, QImage::Format_ARGB32);
    clear.setPixel(0, 0, 0x00A1B2C3); // alpha 0, colour bits set
    QImage dot(1, 1, QImage::Format_ARGB32);
    dot.setPixel(0, 0, 0xFF102030);
    // The cases cover 1 x 1 pictures, a single row or column, a picture smaller than one strip,
    // one row per strip, and 50 rows in strips of 7, which leaves a final strip of 1 row.
    return {
        {"1x1 transparent with colour bits", clear, 0},
        {"1x1 opaque", dot, 0},
        {"one row", Noise(211, 1, true), 4},
        {"one column", Smooth(1, 150, false), 16},
        {"smaller than one strip", Smooth(10, 5, true), 16},
        {"height not a multiple of the strip", Noise(53, 50, false), 7},
        {"several strips, transparent", PatternImage(61, 100), 8},
        {"several strips, opaque", Smooth(77, 90, false), 8},
        {"one row per strip", Smooth(33, 20, true), 1},
        {"the writer's own strips", Noise(700, 500, true), 0},
    };
}

// False at the first alpha below 255. This decides whether colour type 2 or 6 is expected.
bool Opaque(const QImage &APicture)
{
    for (int y = 0; y < APicture.height(); ++y)
        for (int x = 0; x < APicture.width(); ++x)
            if (qAlpha(APicture.pixel(x, y)) != 255)
                return false;
    return true;
}

} // namespace

TEST(PngWriter, EveryPictureComesBackInQtAndInLibpng)
{
    for (const TCase &c : Cases()) {
        SCOPED_TRACE(c.Name);
        const TBytes png = TPngWriter::Encode(c.Picture, c.StripRows);
        ExpectLayout(png, c.Picture, Opaque(c.Picture) ? 2 : 6);

        const QImage qt = TPictureIO::Decode(png);
        EXPECT_TRUE(SamePixels(qt, c.Picture)) << "Qt's reader";

        const TLibpngResult lib = DecodeWithLibpng(png);
        ASSERT_TRUE(lib.Error.empty()) << lib.Error;
        EXPECT_TRUE(SamePixels(lib.Picture, c.Picture)) << "libpng";
    }
}

TEST(PngWriter, BytesDoNotDependOnTheNumberOfThreads)
{
    const QImage picture = PatternImage(90, 123);
    // One thread is the reference. 123 rows in strips of 5 make 25 strips, so 64 threads is more
    // threads than strips.
    const TBytes one = TPngWriter::Encode(picture, 5, 1);
    for (int threads : {2, 3, 8, 64})
        EXPECT_EQ(TPngWriter::Encode(picture, 5, threads), one) << threads << " threads";
}

TEST(PngWriter, DamageIsSeenByLibpng)
{
    // libpng checks the CRCs and the zlib stream's Adler-32 the writer made.
    const TBytes png = TPngWriter::Encode(Noise(40, 30, true), 8);
    const std::vector<TChunk> chunks = Chunks(png);
    ASSERT_GE(chunks.size(), 3u);
    TBytes badCrc = png;
    // Flips a bit of the first IDAT's CRC, right after its data.
    badCrc[chunks[1].At + chunks[1].Length] ^= 0x01; // the first IDAT's CRC
    EXPECT_FALSE(DecodeWithLibpng(badCrc).Error.empty());
    TBytes badAdler = png;
    const TChunk &lastIdat = chunks[chunks.size() - 2];
    // The zlib stream ends with its Adler-32, so its last byte is the last data byte of the last
    // IDAT.
    badAdler[lastIdat.At + lastIdat.Length - 1] ^= 0x01; // the stream's last Adler-32 byte
    // The CRC is recomputed over the type and the changed data and written back big-endian, so
    // only the Adler-32 is wrong and libpng has to catch that.
    const uLong crc = crc32(0, badAdler.data() + lastIdat.At - 4, uInt(lastIdat.Length + 4));
    for (int b = 0; b < 4; ++b)
        badAdler[lastIdat.At + lastIdat.Length + std::size_t(b)] = std::uint8_t(crc >> (24 - 8 * b));
    EXPECT_FALSE(DecodeWithLibpng(badAdler).Error.empty());
}

TEST(PngWriter, OtherFormatsAreWrittenAsTheirArgbPixels)
{
    const QImage base = Smooth(31, 17, false);
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGB888, QImage::Format_Indexed8,
                                  QImage::Format_ARGB32_Premultiplied}) {
        SCOPED_TRACE(int(format));
        const QImage picture = base.convertToFormat(format);
        const QImage back = TPictureIO::Decode(TPictureIO::EncodePng(picture));
        // Each format must come back as its own ARGB32 copy, not as the smooth base.
        EXPECT_TRUE(SamePixels(back, TPictureIO::ToArgb32Copy(picture)));
    }
}

TEST(PngWriter, RefusesWhatItCannotWrite)
{
    EXPECT_THROW(TPngWriter::Encode(QImage()), Exception);
    EXPECT_THROW(TPictureIO::EncodePng(QImage()), Exception);
    // The writer itself refuses an RGB32 picture, while EncodePng accepts other formats, as the
    // test above shows.
    EXPECT_THROW(TPngWriter::Encode(QImage(4, 4, QImage::Format_RGB32)), Exception);
}

TEST(PngWriter, NoLargerThanThePreviousWriterOnAPhotoLikePicture)
{
    // Smooth fields with noise, as a photo compresses.
    QImage photo(320, 240, QImage::Format_ARGB32);
    QRandomGenerator rng(42);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) {
            // Noise from -4 to 4 added to smooth gradients, clamped to 0..255.
            const int n = int(rng.bounded(9u)) - 4;
            photo.setPixel(x, y, qRgb(qBound(0, x / 2 + n, 255), qBound(0, y + n / 2, 255), qBound(0, 200 - x / 3 - n, 255)));
        }
    // Compared with the fixture's Encode at 30.
    EXPECT_LE(TPictureIO::EncodePng(photo).size(), Encode(photo, "png", 30).size());
}

TEST(PngWriter, PicturesOfThePreviousWriterStillOpen)
{
    TTestEnv env;
    const QImage picture = PatternImage(45, 33);
    // 30 and -1, the latter being the fixture's default.
    for (int compression : {30, -1}) {
        SCOPED_TRACE(compression);
        const TBytes png = Encode(picture, "png", compression);
        // As a picture file, through the program's file read.
        const QString path = env.Root() + QStringLiteral("/old.png");
        ASSERT_TRUE(WriteFile(path, png));
        EXPECT_TRUE(SamePixels(TPictureIO::Decode(TPictureIO::ReadWholeFile(path)), picture));
        // Inside a container as the previous version wrote it: the PNG
        // deflated again at libzip's default level.
        const TContainerFile::TReadResult read = TContainerFile::Read(MakeZip({{"old.png", png}}));
        ASSERT_EQ(read.Status, TContainerFile::TReadStatus::Ok) << read.Error.toStdString();
        EXPECT_TRUE(SamePixels(read.Picture, picture));
    }
}

TEST(PngWriter, ColourSpaceAndDensityReachTheFile)
{
    const QImage blank(1, 1, QImage::Format_ARGB32);
    // The density of a new image; cases that use it expect no pHYs.
    const int defaultX = blank.dotsPerMeterX(), defaultY = blank.dotsPerMeterY();
    struct TMetaCase
    {
        const char *Name;
        QImage Picture;
        QColorSpace Space;
        int DotsX, DotsY;
    };
    // clang-format off
    const std::vector<TMetaCase> cases = {
        {"Adobe RGB, 72 dpi, opaque",          Smooth(40, 30, false), QColorSpace(QColorSpace::AdobeRgb), 2835, 2835},
        {"Display P3, 300 x 150 dpi, alpha",   Smooth(40, 30, true), QColorSpace(QColorSpace::DisplayP3), 11811, 5906},
        {"sRGB, no density",                   Smooth(40, 30, true), QColorSpace(QColorSpace::SRgb), defaultX, defaultY},
        {"ProPhoto, RGB888 converted",         Smooth(40, 30, false).convertToFormat(QImage::Format_RGB888),
                                               QColorSpace(QColorSpace::ProPhotoRgb), 3937, 3937},
        {"no colour space, a density",         Smooth(40, 30, false), QColorSpace(), 3937, 7874},
        {"neither",                            Smooth(40, 30, false), QColorSpace(), defaultX, defaultY},
    };
    // clang-format on
    for (const TMetaCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QImage picture = WithMetadata(c.Picture, c.Space, c.DotsX, c.DotsY);
        const TBytes png = TPictureIO::EncodePng(picture);
        ExpectMetadata(png, c.Space, c.DotsX, c.DotsY);
        const TLibpngResult lib = DecodeWithLibpng(png);
        ASSERT_TRUE(lib.Error.empty()) << lib.Error;
        // Compared with the ARGB32 copy, because one case's picture is RGB888.
        EXPECT_TRUE(SamePixels(lib.Picture, TPictureIO::ToArgb32Copy(picture)));
        // Qt's reader must also get back the colour space and density that were set.
        EXPECT_TRUE(SameMetadata(TPictureIO::Decode(png), picture)) << "Qt's reader";
    }
}

TEST(PngWriter, ACoverKeepsItsProfileAndDensityThroughSaving)
{
    const TBytes payload = ToBytes("a payload of some length");
    const QString key = QStringLiteral("cover key");
    struct TCoverCase
    {
        const char *Name;
        TBytes Cover;
        QColorSpace Space;
        bool Density;
    };
    const QImage base = PatternImage(64, 48);
    // clang-format off
    const std::vector<TCoverCase> cases = {
        {"PNG, Adobe RGB, 72 dpi",   Encode(WithMetadata(base, QColorSpace(QColorSpace::AdobeRgb), 2835, 2835), "png"),
                                     QColorSpace(QColorSpace::AdobeRgb), true},
        {"PNG, sRGB, 300 dpi",       Encode(WithMetadata(base, QColorSpace(QColorSpace::SRgb), 11811, 11811), "png"),
                                     QColorSpace(QColorSpace::SRgb), true},
        {"JPEG, Display P3, 300 dpi", Encode(WithMetadata(base, QColorSpace(QColorSpace::DisplayP3), 11811, 11811), "jpg"),
                                     QColorSpace(QColorSpace::DisplayP3), true},
        {"PNG without either",       TPngWriter::Encode(base), QColorSpace(), false},
    };
    // clang-format on
    const QImage blank(1, 1, QImage::Format_ARGB32);
    for (const TCoverCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Opened as the window opens a file, then embedded into.
        QImage opened = TPictureIO::Decode(c.Cover);
        // Preconditions: decoding the cover must keep its colour space, and a non-default density
        // exactly when the case has one.
        ASSERT_EQ(opened.colorSpace(), c.Space) << "the reader did not keep the colour space";
        ASSERT_EQ(opened.dotsPerMeterX() != blank.dotsPerMeterX(), c.Density);
        const QImage before = opened;
        TSealWork::Embed(opened, payload, key);
        // Embedding must change the pixels, otherwise the rest would not test a saved cover.
        ASSERT_FALSE(SamePixels(opened, before)) << "nothing was embedded";

        const TBytes png = TSealWork::EncodePicture(opened, TSealWork::TWriteKind::Png);
        // The density is read from the embedded picture, which the checks above show still matches
        // the cover's.
        ExpectMetadata(png, c.Space, opened.dotsPerMeterX(), opened.dotsPerMeterY());

        // Also round-trips through a container, where both pixels and metadata must survive.
        const TContainerFile::TReadResult read =
            TContainerFile::Read(TContainerFile::BuildFile(opened, QStringLiteral("cover.qmr")));
        ASSERT_EQ(read.Status, TContainerFile::TReadStatus::Ok) << read.Error.toStdString();
        EXPECT_TRUE(SamePixels(read.Picture, opened));
        EXPECT_TRUE(SameMetadata(read.Picture, opened)) << "through the container";
    }
}
