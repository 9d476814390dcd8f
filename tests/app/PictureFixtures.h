#pragma once

// Pictures, picture files and ZIP archives made by the tests themselves.

#include "ZipFixtures.h"
#include "uBytes.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <QStringList>

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace fixtures {

inline TBytes ToBytes(const QByteArray &A)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(A.constData());
    return TBytes(p, p + A.size());
}

inline TBytes ToBytes(const char *AText)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(AText);
    return TBytes(p, p + std::strlen(AText));
}

// Distinct colours everywhere, every fourth pixel fully transparent with
// colour bits of its own, the rest at assorted alphas.
inline QImage PatternImage(int AWidth, int AHeight)
{
    QImage image(AWidth, AHeight, QImage::Format_ARGB32);
    for (int y = 0; y < AHeight; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < AWidth; ++x) {
            const int i = y * AWidth + x;
            const int alpha = (i % 4 == 0) ? 0 : (i * 37) % 256;
            row[x] = qRgba((x * 7 + y) & 0xFF, (x * 3 + y * 11) & 0xFF, (i * 13) & 0xFF, alpha);
        }
    }
    return image;
}

inline bool SamePixels(const QImage &A, const QImage &B)
{
    if (A.size() != B.size() || A.format() != QImage::Format_ARGB32 || B.format() != QImage::Format_ARGB32)
        return false;
    for (int y = 0; y < A.height(); ++y)
        if (std::memcmp(A.constScanLine(y), B.constScanLine(y), size_t(A.width()) * 4) != 0)
            return false;
    return true;
}

// AImage encoded by Qt's writer (or EncodeGif) for AFormat ("png", "jpg", "bmp", "gif", "tiff"),
// with QImageWriter::setCompression(ACompression) unless it is negative.
inline TBytes EncodeGif(const QImage &AIndexed);
inline TBytes Encode(const QImage &AImage, const char *AFormat, int ACompression = -1)
{
    if (std::strcmp(AFormat, "gif") == 0)
        return EncodeGif(AImage.convertToFormat(QImage::Format_Indexed8));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, AFormat);
    if (ACompression >= 0)
        writer.setCompression(ACompression);
    if (!writer.write(AImage))
        return {};
    return ToBytes(data);
}

// A GIF of an Indexed8 picture (Qt has no GIF writer). Its LZW stream uses
// 9-bit codes only, with a clear code every 100 pixels so the table never
// widens the codes.
inline TBytes EncodeGif(const QImage &AIndexed)
{
    const int w = AIndexed.width();
    const int h = AIndexed.height();
    TBytes out = {'G', 'I', 'F', '8', '9', 'a'};
    auto le16 = [&out](int v) {
        out.push_back(std::uint8_t(v & 0xFF));
        out.push_back(std::uint8_t((v >> 8) & 0xFF));
    };
    le16(w);
    le16(h);
    out.insert(out.end(), {0xF7, 0, 0});
    const QVector<QRgb> table = AIndexed.colorTable();
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < table.size() ? table[i] : 0;
        out.insert(out.end(), {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))});
    }
    out.push_back(0x2C);
    le16(0);
    le16(0);
    le16(w);
    le16(h);
    out.push_back(0);
    out.push_back(8); // minimum code size

    TBytes data;
    std::uint32_t acc = 0;
    int bits = 0;
    auto putCode = [&](int code) {
        acc |= std::uint32_t(code) << bits;
        bits += 9;
        while (bits >= 8) {
            data.push_back(std::uint8_t(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    int run = 0;
    putCode(256);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (run == 100) {
                putCode(256);
                run = 0;
            }
            putCode(AIndexed.pixelIndex(x, y));
            ++run;
        }
    putCode(257);
    if (bits > 0)
        data.push_back(std::uint8_t(acc & 0xFF));
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
    }
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

inline bool WriteFile(const QString &APath, const TBytes &AData)
{
    QFile f(APath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(reinterpret_cast<const char *>(AData.data()), qint64(AData.size())) == qint64(AData.size());
}

inline TBytes ReadFile(const QString &APath)
{
    QFile f(APath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return ToBytes(f.readAll());
}

struct TEntry
{
    QByteArray Name;
    TBytes Data;
};

// A ZIP archive made by libzip, entries in the order given, compressed with
// AMethod (ZIP_CM_DEFLATE or ZIP_CM_STORE).
inline TBytes MakeZip(const std::vector<TEntry> &AEntries, zip_int32_t AMethod = ZIP_CM_DEFLATE)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *src = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t *za = zip_open_from_source(src, ZIP_TRUNCATE, &error);
    zip_source_keep(src);
    for (const TEntry &e : AEntries) {
        zip_source_t *s = zip_source_buffer(za, e.Data.data(), e.Data.size(), 0);
        const zip_int64_t i = zip_file_add(za, e.Name.constData(), s, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(za, zip_uint64_t(i), AMethod, 0);
    }
    zip_close(za);
    zip_source_open(src);
    zip_source_seek(src, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(src);
    zip_source_seek(src, 0, SEEK_SET);
    TBytes out(size_t(size > 0 ? size : 0));
    if (!out.empty())
        zip_source_read(src, out.data(), out.size());
    zip_source_close(src);
    zip_source_free(src);
    zip_error_fini(&error);
    return out;
}

// Names, compression methods and sizes of an archive's entries, in order.
struct TEntryInfo
{
    QString Name;
    int Method;
    std::uint64_t Size;
    std::uint64_t CompressedSize;
};
inline std::vector<TEntryInfo> ListZip(const TBytes &AData)
{
    std::vector<TEntryInfo> out;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *src = zip_source_buffer_create(AData.data(), AData.size(), 0, &error);
    zip_t *za = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    if (!za) {
        if (src)
            zip_source_free(src);
        zip_error_fini(&error);
        return out;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        out.push_back({QString::fromUtf8(st.name), int(st.comp_method), st.size, st.comp_size});
    }
    zip_discard(za);
    zip_error_fini(&error);
    return out;
}

// The 22-byte end record alone: a valid archive without entries.
inline TBytes EmptyZip()
{
    TBytes out(22, 0);
    out[0] = 'P';
    out[1] = 'K';
    out[2] = 5;
    out[3] = 6;
    return out;
}

// A PNG signature and IHDR chunk declaring AWidth x AHeight RGBA pixels, then
// an empty IDAT and IEND: the header of a picture nobody could hold.
inline TBytes PngHeaderOnly(std::uint32_t AWidth, std::uint32_t AHeight)
{
    TBytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&out](const char *AType, const TBytes &ABody) {
        const std::uint32_t n = std::uint32_t(ABody.size());
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(std::uint8_t(n >> s));
        TBytes typed(AType, AType + 4);
        typed.insert(typed.end(), ABody.begin(), ABody.end());
        out.insert(out.end(), typed.begin(), typed.end());
        const std::uint32_t crc = Crc32(typed.data(), typed.size());
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(std::uint8_t(crc >> s));
    };
    TBytes ihdr;
    for (std::uint32_t v : {AWidth, AHeight})
        for (int s = 24; s >= 0; s -= 8)
            ihdr.push_back(std::uint8_t(v >> s));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", {});
    chunk("IEND", {});
    return out;
}

// Every file and folder below APath (relative names), to see that nothing
// was added.
inline QStringList Listing(const QString &APath)
{
    QStringList out;
    QDirIterator it(APath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(APath).relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace fixtures
