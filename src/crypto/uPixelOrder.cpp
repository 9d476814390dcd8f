#include "uPixelOrderInternal.h"

using namespace CryptoInternal;

void CryptoInternal::CheckPixelsAvailable(std::int64_t ANeeded, std::int64_t ATotal)
{
    if (ANeeded < 0)
        throw Exception(QStringLiteral("A negative number of pixels was asked for"));
    if (ANeeded > ATotal)
        throw Exception(QStringLiteral("The picture has %1 pixels, too few to hold %2 bits")
                            .arg(ATotal)
                            .arg(ANeeded));
}

// ===========================================================================
// Pixel order

std::uint64_t TCryptoManager::XoShiroRotL(std::uint64_t x, int k)
{
    k &= 63;
    return k == 0 ? x : RotL(x, k);
}

void TCryptoManager::XoShiroInit(TXoShiroState &S, const TBytes &Seed)
{
    if (Seed.size() < 32)
        throw Exception(QStringLiteral("The pixel seed must hold 32 bytes"));
    auto word = [&Seed](std::size_t AOffset) {
        std::uint64_t w = 0;
        for (int b = 7; b >= 0; --b)
            w = (w << 8) | Seed[AOffset + std::size_t(b)];
        return w;
    };
    S.s0 = word(0);
    S.s1 = word(8);
    S.s2 = word(16);
    S.s3 = word(24);
    if ((S.s0 | S.s1 | S.s2 | S.s3) == 0)
        S.s0 = 1;
}

std::uint64_t TCryptoManager::XoShiroNext(TXoShiroState &S)
{
    return NextState(S);
}

TPixelSequence TCryptoManager::GeneratePixelSequence(const TBytes &Seed, std::int64_t NeededPixels,
                                                     std::int64_t TotalPixels)
{
    CheckPixelsAvailable(NeededPixels, TotalPixels);
    TPixelSequence result(static_cast<std::size_t>(NeededPixels));
    if (NeededPixels > 0) {
        TPixelOrder order(Seed, TotalPixels);
        order.Fill(result.data(), result.size());
    }
    return result;
}
