/*
 * Hides payload bits in bit 9 of ARGB32 pixels, picked in the order that the password's pixel seed
 * gives, and reads them back. Each public function first checks the bit count against the pixel
 * count and the seed's length. It then takes a raw pointer to the first scan line and hands a
 * per-bit lambda to VisitPixels, which walks VisitPixelOrder's chunks and turns each index into a
 * pixel address. Embed and extract must get the same seed so that bit i meets the same pixel both
 * times.
 */
#include "uCryptoInternal.h"
#include "uPixelOrderInternal.h"

#include <QImage>

#include <algorithm>

using namespace CryptoInternal;

namespace {

// Only this bit changes: pixel 0xFF102030 carrying a 1 becomes 0xFF102230.
constexpr std::uint32_t CarrierMask = 0x00000200u; // bit 1 of green in 0xAARRGGBB

// Two ints multiplied in 64 bits never overflow.
std::int64_t PixelCount(const QImage &ABmp)
{
    // Negative sizes are clamped to 0, so a null picture counts 0 pixels.
    return std::int64_t(std::max(ABmp.width(), 0)) * std::max(ABmp.height(), 0);
}

bool IsMappable(const QImage &ABmp)
{
    return !ABmp.isNull() && ABmp.format() == QImage::Format_ARGB32;
}

// Calls AVisit(pixel, bitIndex) for bits 0 .. ABits - 1 in pixel order, with
// pixel pointing at the 32-bit 0xAARRGGBB value of the chosen pixel. Calls
// for different bits may run at once on different threads; they never share
// a pixel, and bits of one byte always come from the same thread.
template <typename TPixel, typename TByte, typename TVisit>
void VisitPixels(TByte *ABase, qsizetype ABytesPerLine, int AWidth, std::int64_t ATotal, std::int64_t ABits,
                 const TBytes &ASeed, TVisit AVisit)
{
    if (ABits == 0)
        return;
    // Without row padding, index p is simply the p-th 32-bit word from the base, which lets the
    // loop prefetch ahead.
    const bool contiguous = ABytesPerLine == qsizetype(AWidth) * 4;
    VisitPixelOrder(ASeed, ATotal, ABits, [&](const std::int64_t *AChunk, std::size_t ACount, std::int64_t AFirst) {
        const std::int64_t n = std::int64_t(ACount);
        if (contiguous) {
            // The pixels lie scattered over the whole picture: fetch ahead.
            constexpr std::int64_t Ahead = 16;
            TPixel *pixels = reinterpret_cast<TPixel *>(ABase);
            for (std::int64_t j = 0; j < n; ++j) {
                if (j + Ahead < n)
                    __builtin_prefetch(pixels + AChunk[j + Ahead], 1);
                // AFirst is the chunk's place in the whole order, so AFirst + j is the global bit
                // index.
                AVisit(pixels + AChunk[j], AFirst + j);
            }
        } else {
            for (std::int64_t j = 0; j < n; ++j) {
                const std::int64_t p = AChunk[j];
                // Padded rows: width 3, bytesPerLine 16, p = 7 gives y 2 and x 1, that is 32 bytes
                // plus one pixel from the base.
                const std::int64_t y = p / AWidth;
                const std::int64_t x = p - y * AWidth;
                AVisit(reinterpret_cast<TPixel *>(ABase + y * ABytesPerLine) + x, AFirst + j);
            }
        }
    });
}

} // namespace

// ===========================================================================
// Hidden bits

void TCryptoManager::EmbedBitsInBitmap(QImage &Bmp, const TBytes &Payload, const TBytes &PixelSeed,
                                       const QString &CannotMapText)
{
    if (Payload.empty())
        return;
    const std::int64_t bits = std::int64_t(CheckedMul(Payload.size(), 8));
    const std::int64_t total = PixelCount(Bmp);
    CheckPixelsAvailable(bits, total);
    if (PixelSeed.size() < 32)
        throw Exception(QStringLiteral("The pixel seed must hold 32 bytes"));

    uchar *base = IsMappable(Bmp) ? Bmp.scanLine(0) : nullptr; // detaches a shared picture
    if (!base)
        throw Exception(CannotMapText.isEmpty() ? QStringLiteral("Cannot map bitmap for writing") : CannotMapText);

    const std::uint8_t *payload = Payload.data();
    VisitPixels<quint32>(base, Bmp.bytesPerLine(), Bmp.width(), total, bits, PixelSeed,
                         [payload](quint32 *APixel, std::int64_t ABit) {
                             // Most significant bit first: bit 10 reads byte 1, shifted right by
                             // 5.
                             const quint32 bit = (payload[ABit >> 3] >> (7 - (ABit & 7))) & 1u;
                             *APixel = (*APixel & ~CarrierMask) | (bit << 9);
                         });
}

TBytes TCryptoManager::ExtractBitsFromBitmap(const QImage &Bmp, std::int32_t BitCount, const TBytes &PixelSeed,
                                             const QString &CannotMapText)
{
    if (BitCount < 0)
        throw Exception(QStringLiteral("A negative number of bits was asked for"));
    const std::int64_t total = PixelCount(Bmp);
    CheckPixelsAvailable(BitCount, total);
    // The seed is needed only when bits are read, but BitCount 0 still needs a mappable picture.
    if (BitCount > 0 && PixelSeed.size() < 32)
        throw Exception(QStringLiteral("The pixel seed must hold 32 bytes"));
    const uchar *base = IsMappable(Bmp) ? Bmp.constScanLine(0) : nullptr;
    if (!base)
        throw Exception(CannotMapText.isEmpty() ? QStringLiteral("Cannot map bitmap for reading") : CannotMapText);

    // Starts zeroed because the visitor only ORs in bits; BitCount 13 gives 2 bytes whose 3 lowest
    // bits stay 0.
    TBytes result(std::size_t((std::int64_t(BitCount) + 7) / 8), 0);
    std::uint8_t *out = result.data();
    VisitPixels<const quint32>(base, Bmp.bytesPerLine(), Bmp.width(), total, BitCount, PixelSeed,
                               [out](const quint32 *APixel, std::int64_t ABit) {
                                   const std::uint8_t bit = std::uint8_t((*APixel >> 9) & 1u);
                                   // A plain OR without atomics relies on VisitPixels giving all
                                   // eight bits of a byte to one thread.
                                   out[ABit >> 3] |= std::uint8_t(bit << (7 - (ABit & 7)));
                               });
    return result;
}
