// The pixel order (xoshiro256**) and the hidden bits in a picture.

#include "TestEnv.h"
#include "uCryptography.h"
#include "uPixelOrderInternal.h"
#include "CipherTestUtil.h"

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <limits>
#include <memory>
#include <random>

namespace {

// Error texts are looked up in the text repository: keep it off the real home.
class TPixelsEnvironment : public ::testing::Environment
{
public:
    // The environment is created once before the first test and destroyed after the last, so one
    // TTestEnv lives through every test in this program.
    void SetUp() override { FEnv = std::make_unique<TTestEnv>(); }
    void TearDown() override { FEnv.reset(); }

private:
    std::unique_ptr<TTestEnv> FEnv;
};
// Registering at static initialisation hands the environment to gtest; the pointer is kept only so
// that the call runs.
[[maybe_unused]] ::testing::Environment *const GEnvironment =
    ::testing::AddGlobalTestEnvironment(new TPixelsEnvironment);

TBytes Seed(unsigned ASeed)
{
    // 32 bytes, the length XoShiroInit needs: it throws on a 31-byte seed.
    return RandomBytes(32, ASeed);
}

// A picture of random colours, every pixel with the given alpha.
QImage Picture(int AWidth, int AHeight, int AAlpha, unsigned ASeed)
{
    // ARGB32 keeps each pixel as one 32-bit word 0xAARRGGBB, the layout that the bit-9 checks read
    // directly. Seeding mt19937 makes the same seed and size give the same picture.
    QImage img(AWidth, AHeight, QImage::Format_ARGB32);
    std::mt19937 rng(ASeed);
    for (int y = 0; y < AHeight; ++y) {
        auto *row = reinterpret_cast<quint32 *>(img.scanLine(y));
        for (int x = 0; x < AWidth; ++x)
            row[x] = (quint32(AAlpha) << 24) | (rng() & 0x00FFFFFFu);
    }
    return img;
}

// Reads the pixel at row-major index AIndex through its own scan line, so padded strides work:
// with a width of 300, index 650 is row 2, column 50.
quint32 PixelAt(const QImage &AImg, std::int64_t AIndex)
{
    const int w = AImg.width();
    return reinterpret_cast<const quint32 *>(AImg.constScanLine(int(AIndex / w)))[AIndex % w];
}

int PayloadBit(const TBytes &APayload, std::int64_t ABit)
{
    // Bits run from the most significant bit of each byte: bit 10 is byte 1 shifted right by 5.
    return (APayload[std::size_t(ABit / 8)] >> (7 - ABit % 8)) & 1;
}

// The pixel order exactly as defined: a byte-wise used set and a plain
// 64-bit modulo, one draw after another.
TPixelSequence DefinitionSequence(const TBytes &ASeed, std::int64_t ANeeded, std::int64_t ATotal)
{
    TXoShiroState s;
    TCryptoManager::XoShiroInit(s, ASeed);
    // One bit per pixel, rounded up: a total of 10 pixels takes 2 bytes.
    std::vector<std::uint8_t> used(std::size_t((ATotal + 7) / 8), 0);
    TPixelSequence out;
    while (std::int64_t(out.size()) < ANeeded) {
        // The plain modulo, with whatever bias it has, is part of the definition that the tested
        // code must reproduce.
        const std::uint64_t p = TCryptoManager::XoShiroNext(s) % std::uint64_t(ATotal);
        // A pixel drawn before is skipped without counting, so the result lists ANeeded distinct
        // pixels in the order they were first drawn.
        if (used[p / 8] & (1u << (p % 8)))
            continue;
        used[p / 8] = std::uint8_t(used[p / 8] | (1u << (p % 8)));
        out.push_back(std::int64_t(p));
    }
    return out;
}

// The order as VisitPixelOrder hands it out, checking the chunk contract on
// the way: whole chunks at multiples of the chunk size, each entry once.
TPixelSequence Visited(const TBytes &ASeed, std::int64_t ATotal, std::int64_t ANeeded,
                       const CryptoInternal::TOrderShape &AShape)
{
    // Rounds the index chunk up to a multiple of 64: 100 becomes 128, and 64 stays 64.
    const std::int64_t chunk = std::int64_t((AShape.IndexChunk + 63) / 64 * 64);
    // Filled with -1, so a slot that no call wrote shows up as a mismatch against the reference
    // order.
    TPixelSequence out(std::size_t(ANeeded), -1);
    // Atomic, so the counts stay exact even if the visitor runs on several threads at once.
    std::atomic<std::int64_t> seen{0}, misplaced{0};
    CryptoInternal::VisitPixelOrder(
        ASeed, ATotal, ANeeded,
        [&](const std::int64_t *AIndices, std::size_t ACount, std::int64_t AFirst) {
            const std::int64_t n = std::int64_t(ACount);
            // A call is misplaced if it starts off a chunk boundary, is short without ending at
            // ANeeded, or runs past ANeeded. With ANeeded 129 and a chunk of 64, the calls must
            // cover 0 to 63, 64 to 127 and the single entry 128.
            if (AFirst % chunk != 0 || (n != chunk && AFirst + n != ANeeded) || AFirst + n > ANeeded)
                ++misplaced;
            else
                std::copy(AIndices, AIndices + ACount, out.begin() + AFirst);
            seen += n;
        },
        AShape);
    EXPECT_EQ(misplaced.load(), 0);
    // The total catches a chunk delivered twice or never, which the placement check alone would
    // let through.
    EXPECT_EQ(seen.load(), ANeeded);
    return out;
}

// Embedding as defined, one bit after another into the reference order.
QImage DefinitionEmbed(QImage AImg, const TBytes &APayload, const TBytes &ASeed)
{
    const std::int64_t total = std::int64_t(AImg.width()) * AImg.height();
    // One pixel per payload bit, so payload bytes times 8 pixels are taken from the reference
    // order.
    const TPixelSequence seq = DefinitionSequence(ASeed, std::int64_t(APayload.size()) * 8, total);
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const int x = int(seq[i] % AImg.width()), y = int(seq[i] / AImg.width());
        auto *row = reinterpret_cast<quint32 *>(AImg.scanLine(y));
        // Bit 9 of 0xAARRGGBB is bit 1 of the green byte. It is cleared and then set from payload
        // bit i, and the other 31 bits stay as they were.
        row[x] = (row[x] & ~0x200u) | (quint32(PayloadBit(APayload, std::int64_t(i))) << 9);
    }
    // AImg came by value, so the scanLine writes detached it and the caller's picture is
    // unchanged.
    return AImg;
}

QString MessageOf(const std::function<void()> &AAction)
{
    // Returns the message of the Exception that AAction throws. The fixed marker makes a missing
    // throw fail a text comparison, and exceptions of other types are not caught here.
    try {
        AAction();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

// Checks the generator against known outputs from the state {1, 2, 3, 4}, and the rotate helper on
// two hand-made words.
TEST(XoShiro, PublishedReferenceOutputs)
{
    // clang-format off
    // xoshiro256** 1.0 (Blackman and Vigna, xoshiro256starstar.c) from the state
    // s = {1, 2, 3, 4}; the values are those listed by the rand_xoshiro crate's
    // reference test, produced with the authors' C code.
    const std::uint64_t expected[] = {
        11520u, 0u, 1509978240u, 1215971899390074240u, 1216172134540287360u,
        607988272756665600u, 16172922978634559625u, 8476171486693032832u,
        10595114339597558777u, 2904607092377533576u};
    // clang-format on
    TBytes seed(32, 0);
    // Bytes 0, 8, 16 and 24 are the low bytes of the four state words.
    seed[0] = 1;
    seed[8] = 2;
    seed[16] = 3;
    seed[24] = 4; // little-endian words
    TXoShiroState s;
    TCryptoManager::XoShiroInit(s, seed);
    EXPECT_EQ(s.s0, 1u);
    EXPECT_EQ(s.s3, 4u);
    for (std::uint64_t v : expected)
        EXPECT_EQ(TCryptoManager::XoShiroNext(s), v);

    // A left rotation by 7 moves bit 63 to bit 6 and bit 0 to bit 7: 0x40 + 0x80 = 0xC0.
    EXPECT_EQ(TCryptoManager::XoShiroRotL(0x8000000000000001u, 7), 0xC0u);
    // 0x80000 is bit 19, and 19 + 45 = 64 wraps round to bit 0.
    EXPECT_EQ(TCryptoManager::XoShiroRotL(0x0000000000080000u, 45), 1u);
}

TEST(XoShiro, ZeroSeedStartsFromOneAndShortSeedIsRefused)
{
    TXoShiroState s;
    // A seed of zeros is accepted and starts from {1, 0, 0, 0}, while 31 bytes, one short of the
    // 32 it reads, throw.
    TCryptoManager::XoShiroInit(s, TBytes(32, 0));
    EXPECT_EQ(s.s0, 1u);
    EXPECT_EQ(s.s1, 0u);
    EXPECT_EQ(s.s2, 0u);
    EXPECT_EQ(s.s3, 0u);
    EXPECT_THROW(TCryptoManager::XoShiroInit(s, TBytes(31, 1)), Exception);
}

TEST(GeneratePixelSequence, MatchesTheDefinitionForAnyPixelCount)
{
    const TBytes seed = Seed(1);
    // The first six cases are whole permutations, in which the last draws mostly hit used pixels;
    // the rest take a few thousand pixels out of counts of up to 40,000,003.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {1, 1}, {2, 2}, {3, 3}, {7, 7}, {64, 64}, {1000, 1000}, // whole permutations
        {5000, 99991}, {20000, 500000}, {20000, 24000000}, {3000, 40000003}};
    for (const auto &[needed, total] : cases) {
        SCOPED_TRACE(total);
        const TPixelSequence seq = TCryptoManager::GeneratePixelSequence(seed, needed, total);
        EXPECT_EQ(seq, DefinitionSequence(seed, needed, total));
    }
    // Zero pixels out of zero is allowed and empty, while one pixel out of zero is refused further
    // down.
    EXPECT_TRUE(TCryptoManager::GeneratePixelSequence(seed, 0, 0).empty());
}

TEST(PixelOrder, TheModuloIsExactForEveryNumeratorAndDivisor)
{
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Besides picture sizes used elsewhere, the divisors lie on either side of 2^32 and 2^63 and
    // reach the top of the range.
    const std::uint64_t divisors[] = {1, 2, 3, 7, 64, 99991, 24000000, 40000003, (1ull << 32) - 1, 1ull << 32,
                                      (1ull << 32) + 1, 1ull << 63, (1ull << 63) + 1, max - 1, max};
    std::mt19937_64 rng(21);
    for (std::uint64_t d : divisors) {
        SCOPED_TRACE(d);
        const CryptoInternal::TFastMod mod(d);
        // max - max % d is the largest multiple of d that fits in 64 bits: for d = 3 it is max
        // itself, because 2^64 - 1 divides by 3.
        std::vector<std::uint64_t> numerators = {0, 1, d - 1, d, d + 1, max, max - 1, max - max % d, max - max % d - 1};
        for (int i = 0; i < 2000; ++i)
            numerators.push_back(rng());
        for (std::uint64_t a : numerators)
            ASSERT_EQ(mod(a), a % d) << a;
    }
}

TEST(PixelOrder, ThePipelineGivesThePlainLoopsIndices)
{
    // Small chunks reach the pipeline's edges with small counts: chunks of
    // 4 to 64 draws, index chunks of 64 or 128 entries.
    using CryptoInternal::TOrderShape;
    // Each shape is {DrawChunkLog2, IndexChunk, Workers}, the order the trace prints; in {3, 100,
    // 4}, Visited rounds the index chunk up to 128.
    const TOrderShape shapes[] = {{4, 64, 1}, {6, 64, 3}, {2, 128, 2}, {16, 64, 2}, {3, 100, 4}};
    // clang-format off
    const std::pair<std::int64_t, std::int64_t> cases[] = { // {total, needed}
        {1, 1}, {7, 7}, {1000, 1},
        {1000, 63}, {1000, 64}, {1000, 65},                 // one chunk and its edges
        {1000, 127}, {1000, 128}, {1000, 129}, {1000, 1000}, // two chunks; a whole permutation
        {99991, 99991 - 8000},                              // full capacity, not a power of two
        {24000000, 3000}};
    // clang-format on
    const TBytes seed = Seed(22);
    // Every shape meets every case, and ASSERT stops at the first mismatch so that one bad shape
    // does not flood the log.
    for (const TOrderShape &shape : shapes)
        for (const auto &[total, needed] : cases) {
            SCOPED_TRACE(testing::Message() << "draws 2^" << shape.DrawChunkLog2 << ", chunk " << shape.IndexChunk
                                            << ", workers " << shape.Workers << ", " << needed << " of " << total);
            // The chunked order must equal the reference, drawn one at a time, entry for entry.
            ASSERT_EQ(Visited(seed, total, needed, shape), DefinitionSequence(seed, needed, total));
        }
}

TEST(PixelOrder, LargeCountsTakeThePipelineAndKeepTheOrder)
{
    const TBytes seed = Seed(23);
    // clang-format off
    const std::pair<std::int64_t, std::int64_t> cases[] = { // {total, needed}
        {1202201, 1202201 - 8000},                             // full capacity of 1201 x 1001
        {1500000, 1048575}, {1500000, 1048576}, {1500000, 1048577}, // where the pipeline starts
        {1500000, 1114111}, {1500000, 1114112}, {1500000, 1114113}}; // a chunk further
    // clang-format on
    for (const auto &[total, needed] : cases) {
        SCOPED_TRACE(needed);
        // 1,114,112 is 1,048,576 + 65,536, and 1,202,201 - 8,000 leaves 8,000 pixels free in a
        // count that is no power of two.
        ASSERT_EQ(TCryptoManager::GeneratePixelSequence(seed, needed, total), DefinitionSequence(seed, needed, total));
    }
}

TEST(PixelOrder, AVisitorsErrorReachesTheCaller)
{
    using CryptoInternal::TOrderShape;
    const TBytes seed = Seed(24);
    // Each of three worker counts, 0 among them, meets a failure in the first chunk, in a middle
    // one (640 = 10 × 64) and in the short last one: 49,984 = 50,000 - 16 leaves 16 entries.
    for (const TOrderShape &shape : {TOrderShape{4, 64, 3}, TOrderShape{4, 64, 1}, TOrderShape{4, 64, 0}}) {
        SCOPED_TRACE(shape.Workers);
        for (std::int64_t failAt : {0, 640, 49984}) {
            const QString message = MessageOf([&] {
                CryptoInternal::VisitPixelOrder(
                    seed, 100000, 50000,
                    [failAt](const std::int64_t *, std::size_t, std::int64_t AFirst) {
                        // Only the call that starts at failAt throws, so the message names the
                        // chunk that failed and shows that its exception reaches the caller with
                        // its text intact.
                        if (AFirst == failAt)
                            throw Exception(QStringLiteral("stopped at %1").arg(AFirst));
                    },
                    shape);
            });
            EXPECT_EQ(message, QStringLiteral("stopped at %1").arg(failAt));
        }
    }
}

TEST(GeneratePixelSequence, PrefixesDoNotDependOnTheCount)
{
    const TBytes seed = Seed(2);
    const TPixelSequence full = TCryptoManager::GeneratePixelSequence(seed, 100000, 480000);
    // Taking k pixels must give the first k of a longer run; the values of k lie on either side of
    // 544 and of 65,536.
    for (std::int64_t k : {0, 1, 543, 544, 65536, 65537, 99999}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(TCryptoManager::GeneratePixelSequence(seed, k, 480000),
                  TPixelSequence(full.begin(), full.begin() + k));
    }
    // A pixel count one larger changes every modulo, so the order is different.
    EXPECT_NE(TCryptoManager::GeneratePixelSequence(seed, 1000, 480001),
              TPixelSequence(full.begin(), full.begin() + 1000));
}

TEST(GeneratePixelSequence, RefusesMoreThanThePictureHolds)
{
    // Each of these throws: more pixels than the picture has, any pixel from an empty picture, and
    // a negative count.
    EXPECT_THROW(TCryptoManager::GeneratePixelSequence(Seed(3), 11, 10), Exception);
    EXPECT_THROW(TCryptoManager::GeneratePixelSequence(Seed(3), 1, 0), Exception);
    EXPECT_THROW(TCryptoManager::GeneratePixelSequence(Seed(3), -1, 10), Exception);
}

TEST(EmbedBitsInBitmap, OnlyBit9OfTheChosenPixelsChangesAtAnyAlpha)
{
    const TBytes seed = Seed(4);
    // 2,000 bytes fill 16,000 of the 60,000 pixels of a 300 × 200 picture.
    const TBytes payload = RandomBytes(2000, 5);
    const std::int64_t bits = 16000;
    // Alpha 0 and 255 are included so that any change to the colour or alpha of transparent or
    // opaque pixels would show as a changed pixel.
    for (int alpha : {0, 128, 255}) {
        SCOPED_TRACE(alpha);
        const QImage before = Picture(300, 200, alpha, 6);
        QImage after = before.copy();
        TCryptoManager::EmbedBitsInBitmap(after, payload, seed);

        // Maps each pixel index to the payload bit it carries, or to -1 for a pixel outside the
        // order.
        std::vector<std::int64_t> bitOf(60000, -1);
        const TPixelSequence seq = TCryptoManager::GeneratePixelSequence(seed, bits, 60000);
        for (std::int64_t i = 0; i < bits; ++i)
            bitOf[std::size_t(seq[std::size_t(i)])] = i;
        int wrong = 0;
        for (std::int64_t p = 0; p < 60000; ++p) {
            const quint32 was = PixelAt(before, p), now = PixelAt(after, p);
            const std::int64_t i = bitOf[std::size_t(p)];
            if (i < 0)
                wrong += was != now;
            else
                wrong += ((was ^ now) & ~0x200u) != 0 || int((now >> 9) & 1) != PayloadBit(payload, i);
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(TCryptoManager::ExtractBitsFromBitmap(after, 16000, seed), payload);
        // 13 bits: the first byte whole, then 5 bits, the low 3 bits zero.
        const TBytes first = TCryptoManager::ExtractBitsFromBitmap(after, 13, seed);
        ASSERT_EQ(first.size(), 2u);
        EXPECT_EQ(first[0], payload[0]);
        // 0xF8 keeps the top five bits, which hold payload bits 8 to 12.
        EXPECT_EQ(first[1], payload[1] & 0xF8);
    }
}

TEST(EmbedBitsInBitmap, WideAndTallPicturesOfOnePixelCountShareTheOrder)
{
    const TBytes seed = Seed(7);
    const TBytes payload = RandomBytes(500, 8);
    // Both pictures have 500,000 pixels; the order depends only on that count, and index p lands
    // at column p % width, row p / width.
    QImage wide = Picture(1000, 500, 255, 9), tall = Picture(500, 1000, 255, 9);
    const QImage wideBefore = wide.copy(), tallBefore = tall.copy();
    TCryptoManager::EmbedBitsInBitmap(wide, payload, seed);
    TCryptoManager::EmbedBitsInBitmap(tall, payload, seed);
    const TPixelSequence seq = TCryptoManager::GeneratePixelSequence(seed, 4000, 500000);
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const std::int64_t p = seq[i];
        const int bit = PayloadBit(payload, std::int64_t(i));
        // QImage::pixel returns the 0xAARRGGBB word, so bit 9 is read just as from the raw scan
        // lines.
        ASSERT_EQ(int((wide.pixel(int(p % 1000), int(p / 1000)) >> 9) & 1), bit);
        ASSERT_EQ(int((tall.pixel(int(p % 500), int(p / 500)) >> 9) & 1), bit);
    }
    EXPECT_EQ(TCryptoManager::ExtractBitsFromBitmap(wide, 4000, seed), payload);
    EXPECT_EQ(TCryptoManager::ExtractBitsFromBitmap(tall, 4000, seed), payload);
}

TEST(EmbedBitsInBitmap, ManyChunksAndPaddedRowsGiveTheSameResult)
{
    // 240,000 bits: several chunks of the order. The padded picture has 12
    // spare bytes after every row.
    const TBytes seed = Seed(10);
    const TBytes payload = RandomBytes(30000, 11);
    // The stride is 700 × 4 + 12 = 2,812 bytes.
    const int w = 700, h = 500, stride = w * 4 + 12;
    QImage plain = Picture(w, h, 200, 12);
    // Filled with 0xEE, so any write into the padding can be seen.
    std::vector<uchar> buffer(std::size_t(stride) * h, 0xEE);
    // This QImage wraps buffer without copying, so its rows lie 2,812 bytes apart and the vector
    // must outlive it.
    QImage padded(buffer.data(), w, h, stride, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        std::memcpy(buffer.data() + std::size_t(y) * stride, plain.constScanLine(y), std::size_t(w) * 4);

    TCryptoManager::EmbedBitsInBitmap(plain, payload, seed);
    TCryptoManager::EmbedBitsInBitmap(padded, payload, seed);
    for (int y = 0; y < h; ++y) {
        // Both pictures must end up equal pixel for pixel, and the 12 padding bytes of each row
        // must still read 0xEE.
        ASSERT_EQ(std::memcmp(plain.constScanLine(y), padded.constScanLine(y), std::size_t(w) * 4), 0) << y;
        for (int b = 0; b < 12; ++b)
            ASSERT_EQ(padded.constScanLine(y)[w * 4 + b], 0xEE);
    }
    EXPECT_EQ(TCryptoManager::ExtractBitsFromBitmap(padded, 240000, seed), payload);
    const TPixelSequence seq = TCryptoManager::GeneratePixelSequence(seed, 240000, std::int64_t(w) * h);
    // The last of the 240,000 bits sits at the final entry of the order, so the end of the last
    // chunk was written.
    EXPECT_EQ(int((PixelAt(plain, seq.back()) >> 9) & 1), PayloadBit(payload, 239999));
}

TEST(EmbedBitsInBitmap, LargePayloadsLandWhereThePlainLoopPutsThem)
{
    // Where the pipeline starts (1,048,576 bits) and a byte past it, and a
    // full non-square picture whose pixel count is no power of two.
    struct TCase
    {
        int Width, Height;
        std::size_t Bytes;
    };
    // 131,072 bytes are exactly 1,048,576 bits. 1201 × 1001 / 8 is 150,275 bytes; 1,000 fewer
    // gives 1,194,200 bits, which leaves 8,001 pixels unused.
    const TCase cases[] = {{1100, 1000, 131072}, {1100, 1000, 131073}, {1201, 1001, 1201 * 1001 / 8 - 1000}};
    const TBytes seed = Seed(25);
    for (const TCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height << ", " << c.Bytes << " bytes");
        const TBytes payload = RandomBytes(c.Bytes, 26);
        const QImage before = Picture(c.Width, c.Height, 255, 27);
        QImage img = before.copy();
        TCryptoManager::EmbedBitsInBitmap(img, payload, seed);
        // QImage equality compares every pixel, so the embedded picture must match the
        // one-bit-at-a-time reference exactly.
        ASSERT_EQ(img, DefinitionEmbed(before, payload, seed));
        const std::int32_t bits = std::int32_t(c.Bytes * 8);
        EXPECT_EQ(TCryptoManager::ExtractBitsFromBitmap(img, bits, seed), payload);
        TBytes prefix = TBytes(payload.begin(), payload.end());
        // Reading one bit fewer leaves the last bit of the final byte zero, hence the mask 0xFE.
        prefix.back() &= 0xFE;
        EXPECT_EQ(TCryptoManager::ExtractBitsFromBitmap(img, bits - 1, seed), prefix);
    }
}

TEST(EmbedBitsInBitmap, EmptyPayloadTouchesNothingNotEvenANullPicture)
{
    QImage null;
    // With no payload, neither the null picture nor the empty seed causes a throw.
    TCryptoManager::EmbedBitsInBitmap(null, TBytes(), TBytes());
    QImage img = Picture(50, 50, 255, 13);
    const QImage shared = img; // embedding would detach
    TCryptoManager::EmbedBitsInBitmap(img, TBytes(), Seed(1));
    // Equal data pointers show that img was never detached from shared, so no writable access to
    // its pixels was taken.
    EXPECT_EQ(img.constBits(), shared.constBits());
}

TEST(EmbedBitsInBitmap, EmbeddingIntoACopyLeavesTheOriginal)
{
    const QImage original = Picture(100, 100, 255, 14);
    const QImage before = original.copy();
    // copy shares the original's pixel data until it is written, so embedding must detach it and
    // leave original equal to before.
    QImage copy = original;
    TCryptoManager::EmbedBitsInBitmap(copy, RandomBytes(100, 15), Seed(16));
    EXPECT_EQ(original, before);
    EXPECT_NE(copy, before);
}

TEST(EmbedBitsInBitmap, PicturesThatCannotBeMappedGiveTheCallersTexts)
{
    const QString reading = QStringLiteral("Cannot map bitmap for reading");
    const QString writing = QStringLiteral("Cannot map bitmap for writing");
    const QImage null;
    // A null picture is refused even when zero bits are asked for.
    EXPECT_EQ(MessageOf([&] { TCryptoManager::ExtractBitsFromBitmap(null, 0, Seed(1)); }), reading);
    // The caller's looked-up text, in place of the English one.
    const QString given = QStringLiteral("Kan de pixels niet lezen.");
    // The optional last argument replaces the default reading or writing text.
    EXPECT_EQ(MessageOf([&] { TCryptoManager::ExtractBitsFromBitmap(null, 0, Seed(1), given); }), given);
    QImage rgb = Picture(100, 100, 255, 17).convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(MessageOf([&] { TCryptoManager::EmbedBitsInBitmap(rgb, RandomBytes(10, 1), Seed(1), given); }), given);
    // Each of these three formats is refused for reading, at 0 and at 544 bits, and for writing,
    // and a refused write leaves the picture unchanged.
    for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
        SCOPED_TRACE(format);
        QImage other = Picture(100, 100, 255, 17).convertToFormat(format);
        const QImage before = other.copy();
        EXPECT_EQ(MessageOf([&] { TCryptoManager::ExtractBitsFromBitmap(other, 0, Seed(1)); }), reading);
        EXPECT_EQ(MessageOf([&] { TCryptoManager::ExtractBitsFromBitmap(other, 544, Seed(1)); }), reading);
        EXPECT_EQ(MessageOf([&] { TCryptoManager::EmbedBitsInBitmap(other, RandomBytes(10, 1), Seed(1)); }), writing);
        EXPECT_EQ(other, before);
    }
}

TEST(EmbedBitsInBitmap, MoreBitsThanPixelsAreRefused)
{
    QImage small = Picture(20, 20, 255, 18); // 400 pixels
    const QImage before = small.copy();
    // 51 bytes are 408 bits, 8 more than the 400 pixels, and the refusal must leave the picture
    // untouched.
    EXPECT_THROW(TCryptoManager::EmbedBitsInBitmap(small, RandomBytes(51, 1), Seed(1)), Exception);
    EXPECT_EQ(small, before);
    // The header alone needs more bits than the 400 pixels hold, so reading it from this picture
    // throws.
    EXPECT_THROW(TCryptoManager::ExtractBitsFromBitmap(small, TCryptoManager::PayloadHeaderBits, Seed(1)), Exception);
    EXPECT_THROW(TCryptoManager::ExtractBitsFromBitmap(small, -1, Seed(1)), Exception);
    // Every pixel may carry a bit: 400 bits fit exactly.
    TCryptoManager::EmbedBitsInBitmap(small, RandomBytes(50, 1), Seed(1));
    // The same length and seed give the same random bytes again, so this compares with what was
    // embedded.
    EXPECT_EQ(TCryptoManager::ExtractBitsFromBitmap(small, 400, Seed(1)), RandomBytes(50, 1));
}

TEST(EmbedBitsInBitmap, TheWindowsRoadHeaderFirstThenThePayload)
{
    // Seal, embed under the password's seed, read the header, then the whole
    // payload of the stated length, and open it.
    const QString password = QStringLiteral("pixel road");
    const TAttachmentMap files{{QStringLiteral("note.txt"), RandomBytes(3000, 19)}};
    TBytes bundle = TCryptoManager::BundleToZip(QStringLiteral("hidden"), files);
    const TBytes salt = TCryptoManager::GenerateRandom16(), iv = TCryptoManager::GenerateRandom16();
    TBytes aesKey, hmacKey;
    TCryptoManager::DeriveKeys(password, salt, aesKey, hmacKey);
    // The sealed payload consists of a 68-byte header followed by n further bytes, where n is the
    // length that the header states.
    const TBytes payload =
        TCryptoManager::BuildPayload(salt, iv, TCryptoManager::EncryptAES256CBC(bundle, aesKey, iv), hmacKey);

    QImage img = Picture(300, 300, 255, 20);
    // The seed depends on the password alone, so the header can be found before anything else
    // about the payload is known.
    const TBytes seed = TCryptoManager::DerivePixelSeed(password);
    TCryptoManager::EmbedBitsInBitmap(img, payload, seed);

    const TBytes header = TCryptoManager::ExtractBitsFromBitmap(img, TCryptoManager::PayloadHeaderBits, seed);
    // Header bytes 32 to 35 hold n big-endian: a length of 300 reads 0, 0, 1, 44.
    const std::uint32_t n = (std::uint32_t(header[32]) << 24) | (header[33] << 16) | (header[34] << 8) | header[35];
    ASSERT_EQ(n, payload.size() - 68);
    // 544 bits are the 68-byte header and 8 n more bits cover the rest, so this reads the whole
    // payload.
    const TBytes extracted = TCryptoManager::ExtractBitsFromBitmap(img, std::int32_t(544 + 8 * n), seed);
    // The header read on its own must equal the first 68 bytes of the full read, so a shorter read
    // is a prefix of a longer one.
    EXPECT_EQ(TBytes(extracted.begin(), extracted.begin() + 68), header);
    const TOpenedPayload opened = TCryptoManager::OpenPayload(extracted, password);
    EXPECT_EQ(opened.Text, QStringLiteral("hidden"));
    EXPECT_EQ(opened.Attachments, files);
}
