// The pixel order's generator, shared by the order and the hidden bits;
// not part of the crypto manager's interface.
#pragma once

#include "uCryptography.h"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace CryptoInternal {

inline std::uint64_t RotL(std::uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

inline std::uint64_t NextState(TXoShiroState &S)
{
    const std::uint64_t result = RotL(S.s1 * 5, 7) * 9;
    const std::uint64_t t = S.s1 << 17;
    S.s2 ^= S.s0;
    S.s3 ^= S.s1;
    S.s1 ^= S.s2;
    S.s0 ^= S.s3;
    S.s2 ^= t;
    S.s3 = RotL(S.s3, 45);
    return result;
}

__extension__ typedef unsigned __int128 TUInt128;

// a mod d for a fixed d by two multiplications (Barrett reduction), exact for
// every 64-bit a and d >= 1: with m = floor((2^64 - 1) / d), the quotient
// estimate (a m) div 2^64 is floor(a / d) or one less, so one conditional
// subtraction finishes. A hardware division costs several times more, and
// the order draws about eight times per pixel near full capacity.
class TFastMod
{
public:
    explicit TFastMod(std::uint64_t ADivisor) : FDivisor(ADivisor), FM(~std::uint64_t(0) / ADivisor) {}
    std::uint64_t operator()(std::uint64_t a) const
    {
        const std::uint64_t q = std::uint64_t((TUInt128(a) * FM) >> 64);
        const std::uint64_t r = a - q * FDivisor;
        return r >= FDivisor ? r - FDivisor : r;
    }

private:
    std::uint64_t FDivisor;
    std::uint64_t FM;
};

// The pixel order, drawn on demand: the generator and the used-pixel set
// persist between calls, so any number of Fill calls yields exactly the
// sequence GeneratePixelSequence returns, one chunk at a time.
class TPixelOrder
{
public:
    TPixelOrder(const TBytes &ASeed, std::int64_t ATotalPixels)
        : FMod(std::uint64_t(ATotalPixels)), FUsed(std::size_t((ATotalPixels + 63) / 64), 0)
    {
        TCryptoManager::XoShiroInit(FState, ASeed);
        for (std::uint64_t &candidate : FAhead) {
            candidate = FMod(NextState(FState));
            __builtin_prefetch(FUsed.data() + (candidate >> 6), 1);
        }
    }
    ~TPixelOrder()
    {
        OPENSSL_cleanse(&FState, sizeof FState);
        OPENSSL_cleanse(FAhead.data(), sizeof FAhead);
    }
    TPixelOrder(const TPixelOrder &) = delete;
    TPixelOrder &operator=(const TPixelOrder &) = delete;

    // The next ACount indices. The caller guarantees that no more indices are
    // asked for in total than there are pixels, so every search ends.
    void Fill(std::int64_t *AOut, std::size_t ACount)
    {
        TXoShiroState s = FState; // in registers: its address is never taken
        std::uint64_t *used = FUsed.data();
        std::uint64_t *ahead = FAhead.data();
        std::size_t head = FHead;
        // The candidates do not depend on the used set, so they are drawn
        // Ahead steps early and their bitset words fetched meanwhile.
        // No branch on the draw either: near full capacity most draws hit a
        // used pixel, which no branch predictor can guess. Every candidate is
        // written to the next free slot; only a new pixel advances the count.
        std::size_t count = 0;
        while (count < ACount) {
            const std::uint64_t p = ahead[head];
            const std::uint64_t next = FMod(NextState(s));
            ahead[head] = next;
            __builtin_prefetch(used + (next >> 6), 1);
            head = (head + 1) & (Ahead - 1);

            const std::uint64_t word = used[p >> 6];
            const std::uint64_t bit = std::uint64_t(1) << (p & 63);
            used[p >> 6] = word | bit;
            AOut[count] = std::int64_t(p);
            count += (word & bit) == 0;
        }
        FHead = head;
        FState = s;
    }

private:
    static constexpr std::size_t Ahead = 32;

    TXoShiroState FState;
    TFastMod FMod;
    std::vector<std::uint64_t> FUsed;
    std::array<std::uint64_t, Ahead> FAhead; // drawn, not yet taken, in order
    std::size_t FHead = 0;
};

// Throws unless 0 <= ANeeded <= ATotal.
void CheckPixelsAvailable(std::int64_t ANeeded, std::int64_t ATotal);

// How VisitPixelOrder splits its work. The defaults are the program's; tests
// shrink the chunks to reach their edges with small pictures.
struct TOrderShape
{
    // Draws per chunk of generator output, as a power of two.
    int DrawChunkLog2 = 16;
    // Indices per chunk handed to the visitor; rounded up to a multiple of 64.
    std::size_t IndexChunk = std::size_t(1) << 16;
    // Threads beside the caller: -1 chooses (none for small needs), 0 keeps
    // everything on the caller's thread.
    int Workers = -1;
};

// Called with ACount consecutive indices of the order, the first of them
// entry AFirst, at most IndexChunk at a time and AFirst a multiple of it.
// Calls may come from several threads at once, each for its own range, in
// any order.
using TIndexChunkVisitor = std::function<void(const std::int64_t *AIndices, std::size_t ACount, std::int64_t AFirst)>;

// Hands the first ANeeded entries of the order (exactly those of
// GeneratePixelSequence) to AVisit. With workers, the generator runs ahead
// on other threads and drops draws of pixels already taken, the caller
// checks the rest against the used-pixel set in draw order, and the accepted
// indices go to AVisit on the workers. Throws what AVisit throws, after every
// worker has ended. Throws unless 0 <= ANeeded <= ATotal.
void VisitPixelOrder(const TBytes &ASeed, std::int64_t ATotal, std::int64_t ANeeded, const TIndexChunkVisitor &AVisit,
                     const TOrderShape &AShape = TOrderShape());

} // namespace CryptoInternal
