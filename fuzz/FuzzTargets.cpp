/*
 * Fuzz entry points that each feed raw input bytes to one part of the program: the bundle
 * unzipper, the container reader, the picture decoder, the INI reader and the PNG writer. Four of
 * them run their work through Guarded, which swallows the program's own Exception as the expected
 * answer to bad input, so only crashes, sanitizer reports, other exceptions and explicit
 * __builtin_trap calls surface. Beyond not crashing, the targets check properties: accepted
 * bundles and INI text must read back unchanged after being written, decoded pictures must be
 * ARGB32, and a picture built from the bytes must survive PNG encoding and decoding exactly.
 */
#include "FuzzTargets.h"

#include "uContainer.h"
#include "uCryptography.h"
#include "uExceptions.h"
#include "uMemIniFile.h"
#include "uPictureIO.h"
#include "uPngWriter.h"

#include <QByteArray>
#include <QColorSpace>

#include <cstring>

namespace QmFuzz {
namespace {

// Errors of our own are the expected answer to bad input; anything else
// (a crash, a sanitizer report, a foreign exception) is a finding.
template <typename F>
int Guarded(F &&AWork)
{
    try {
        AWork();
    } catch (const Exception &) {
    }
    return 0;
}

} // namespace

int Bundle(const std::uint8_t *AData, std::size_t ASize)
{
    return Guarded([&] {
        const TBytes data(AData, AData + ASize);
        QString text;
        TAttachmentMap attachments;
        TCryptoManager::UnbundleFromZip(data, text, attachments);
        // Whatever was accepted must be writable again, under the same names.
        try {
            QString textBack;
            TAttachmentMap attachmentsBack;
            // The accepted text and attachments are bundled and unbundled again; a changed value
            // traps, and so does an Exception here, because the inner catch sees it before Guarded
            // can.
            TCryptoManager::UnbundleFromZip(TCryptoManager::BundleToZip(text, attachments), textBack,
                                            attachmentsBack);
            if (textBack != text || attachmentsBack != attachments)
                __builtin_trap();
        } catch (const Exception &) {
            __builtin_trap();
        }
    });
}

int Container(const std::uint8_t *AData, std::size_t ASize)
{
    return Guarded([&] {
        const TBytes data(AData, AData + ASize);
        const TContainerFile::TReadResult result = TContainerFile::Read(data);
        // A successful read must hand back its picture in ARGB32.
        if (result.Status == TContainerFile::TReadStatus::Ok
            && result.Picture.format() != QImage::Format_ARGB32)
            __builtin_trap();
    });
}

int Picture(const std::uint8_t *AData, std::size_t ASize)
{
    return Guarded([&] {
        const QImage picture = TPictureIO::Decode(AData, ASize);
        // A null picture is an allowed refusal; a non-null one must be ARGB32.
        if (!picture.isNull() && picture.format() != QImage::Format_ARGB32)
            __builtin_trap();
    });
}

int Ini(const std::uint8_t *AData, std::size_t ASize)
{
    return Guarded([&] {
        TMemIniFile ini;
        ini.SetUtf8(QByteArray(reinterpret_cast<const char *>(AData), qsizetype(ASize)));
        for (const QString &section : ini.Sections())
            for (const QString &key : ini.Keys(section))
                ini.ReadString(section, key, QString());
        // What was read must survive a write and a second read unchanged.
        TMemIniFile again;
        // Compares two serialisations rather than the input, so input the reader normalises is
        // allowed, as long as its output reads back to the same text.
        again.SetUtf8(ini.ToUtf8());
        if (again.ToUtf8() != ini.ToUtf8())
            __builtin_trap();
    });
}

int PngWriter(const std::uint8_t *AData, std::size_t ASize)
{
    if (ASize < 3)
        return 0;
    // The low remainder gives 1 to 48: byte 100 gives width 5 and, through 100 / 48, colour-space
    // index 2.
    const int width = 1 + AData[0] % 48;
    const int height = 1 + AData[1] % 48;
    const std::uint8_t flags = AData[2];
    const int stripRows = flags % 9; // 0: the writer's own choice
    // The fields overlap: stripRows uses the whole flags byte modulo 9 (0 to 8), threads the high
    // nibble modulo 4 plus one (1 to 4), and bit 7 forces full alpha.
    const int threads = 1 + (flags >> 4) % 4;
    const bool opaque = (flags & 0x80) != 0;
    // What the size bytes leave over picks the colour space and the density.
    static const QColorSpace::NamedColorSpace KSpaces[] = {QColorSpace::SRgb, QColorSpace::AdobeRgb,
                                                           QColorSpace::DisplayP3, QColorSpace::ProPhotoRgb,
                                                           QColorSpace::SRgbLinear};
    // Bytes up to 255 give 0 to 5, and 1 to 5 index KSpaces from its first entry.
    const int space = AData[0] / 48; // 0: none
    const int density = AData[1] / 48; // 0: Qt's default
    const std::uint8_t *pixels = AData + 3;
    const std::size_t count = ASize - 3;

    QImage picture(width, height, QImage::Format_ARGB32);
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            QRgb p = 0;
            for (int b = 0; b < 4; ++b, ++at)
                p = (p << 8) | (count ? pixels[at % count] : 0);
            row[x] = opaque ? p | 0xFF000000u : p;
        }
    }
    if (space > 0)
        picture.setColorSpace(QColorSpace(KSpaces[space - 1]));
    if (density > 0) {
        picture.setDotsPerMeterX(1000 * density);
        // For every density above 0, X and Y differ (2 gives 2000 and 2400), so the check below
        // can tell them apart.
        picture.setDotsPerMeterY(1000 + 700 * density);
    }
    // A valid picture must always be written and read back: any failure is a finding.
    try {
        const QImage back = TPictureIO::Decode(TPngWriter::Encode(picture, stripRows, threads));
        if (back.size() != picture.size() || back.colorSpace() != picture.colorSpace()
            || back.dotsPerMeterX() != picture.dotsPerMeterX() || back.dotsPerMeterY() != picture.dotsPerMeterY())
            __builtin_trap();
        // Rows are compared byte for byte over width * 4 bytes, so even pixels with alpha 0 must
        // come back with their colour bytes intact.
        for (int y = 0; y < height; ++y)
            if (std::memcmp(back.constScanLine(y), picture.constScanLine(y), std::size_t(width) * 4) != 0)
                __builtin_trap();
    } catch (...) {
        // Unlike Guarded, this catch traps on every exception, the program's own included.
        __builtin_trap();
    }
    return 0;
}

} // namespace QmFuzz
