// Pixel order plus embedding, and pixel order plus extraction, at full
// capacity, side by side with a bare loop of the same work (xoshiro256**,
// modulo, used-pixel bitset, bit write). Reports time and the peak memory
// allocated during the call. Prints the ratios at the end; on a shared
// machine add --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.

#include "uCryptography.h"
#include "uPixelOrderInternal.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>

// --- Allocation accounting: every operator new/delete of the process -------

namespace {

// Bytes currently held through the replaced operator new, summed over all threads; Release
// subtracts what Allocate added, so a matched new and delete leave it where it was.
std::atomic<std::size_t> GLive{0};
// Highest value GLive has reached since the last store into it; Measure stores the current live
// total here before each timed call.
std::atomic<std::size_t> GPeak{0};

// Takes 16 extra bytes from malloc and writes the requested size at the start, so Release can
// subtract the exact amount without being told the size; the caller gets the pointer 16 bytes in.
void *Allocate(std::size_t ASize)
{
    // The size is kept in front of the block so that delete can count it.
    void *p = std::malloc(ASize + 16);
    // A replacement operator new must report failure by throwing std::bad_alloc, not by returning
    // null.
    if (!p)
        throw std::bad_alloc();
    *static_cast<std::size_t *>(p) = ASize;
    // fetch_add returns the total before the addition, so adding ASize again gives the total
    // including this block.
    const std::size_t live = GLive.fetch_add(ASize) + ASize;
    std::size_t peak = GPeak.load();
    // On failure compare_exchange_weak reloads peak, so the loop ends once the store succeeds or
    // another thread has already raised GPeak to at least live. Example: peak 100, live 150, a
    // rival stores 200; the retry sees 150 > 200 false and stops, leaving 200.
    while (live > peak && !GPeak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char *>(p) + 16;
}

void Release(void *APointer) noexcept
{
    // Deleting null must do nothing.
    if (!APointer)
        return;
    // Steps back over the size header that Allocate wrote; this relies on the pointer having come
    // from Allocate, which the new and delete forms below route through.
    void *p = static_cast<char *>(APointer) - 16;
    GLive.fetch_sub(*static_cast<std::size_t *>(p));
    std::free(p);
}

} // namespace

// The plain and array forms share one counter, so both kinds of buffer appear in the peak.
void *operator new(std::size_t ASize)
{
    return Allocate(ASize);
}
void *operator new[](std::size_t ASize)
{
    return Allocate(ASize);
}
void operator delete(void *APointer) noexcept
{
    Release(APointer);
}
void operator delete[](void *APointer) noexcept
{
    Release(APointer);
}
// The sized forms ignore the size the compiler passes and use the stored one, so each delete
// subtracts exactly what its new added.
void operator delete(void *APointer, std::size_t) noexcept
{
    Release(APointer);
}
void operator delete[](void *APointer, std::size_t) noexcept
{
    Release(APointer);
}

namespace {

// One prepared input per picture size, built on first use and reused by every benchmark and check
// of that size.
struct TCase
{
    QImage Picture;
    TBytes Payload; // full capacity
    TBytes Seed;
};

// capacity = max(0, w*h/8 - 1000) bytes
TCase &CaseFor(int AWidth, int AHeight)
{
    // Keyed by (width, height); operator[] default-constructs an entry with a null picture on
    // first use, which the isNull test below catches.
    static std::map<std::pair<int, int>, TCase> cases;
    TCase &c = cases[{AWidth, AHeight}];
    if (c.Picture.isNull()) {
        // Seeded from the size alone, so each size gets the same picture and payload on every run;
        // 1024 x 1024 seeds 1024 * 31 + 1024 = 32768.
        std::mt19937 rng(std::uint32_t(AWidth * 31 + AHeight));
        c.Picture = QImage(AWidth, AHeight, QImage::Format_ARGB32);
        for (int y = 0; y < AHeight; ++y) {
            auto *row = reinterpret_cast<quint32 *>(c.Picture.scanLine(y));
            for (int x = 0; x < AWidth; ++x)
                row[x] = rng();
        }
        // The int64 product keeps large pictures from overflowing int: 1024 x 1024 gives 1048576 /
        // 8 - 1000 = 130072 bytes, 6000 x 4000 gives 2999000 bytes.
        const std::int64_t capacity = std::max<std::int64_t>(0, std::int64_t(AWidth) * AHeight / 8 - 1000);
        c.Payload.resize(std::size_t(capacity));
        for (auto &b : c.Payload)
            b = std::uint8_t(rng());
        // The seed comes from a fixed key, so every size and every run draws from the same
        // generator state.
        c.Seed = TCryptoManager::DerivePixelSeed(QStringLiteral("bench"));
    }
    return c;
}

// The same work written as one plain loop: draw, hardware modulo, bitset
// test, write the bit into the pixel.
void BareEmbed(QImage &APicture, const TBytes &APayload, const TBytes &ASeed)
{
    TXoShiroState s;
    TCryptoManager::XoShiroInit(s, ASeed);
    const std::uint64_t total = std::uint64_t(APicture.width()) * std::uint64_t(APicture.height());
    // One bit per pixel, rounded up to whole 64-bit words: 1024 x 1024 pixels need 16384 words.
    std::vector<std::uint64_t> used((total + 63) / 64, 0);
    // Indexes the whole picture as one array, pixel y * width + x, which relies on 32-bit rows
    // lying back to back without padding.
    auto *pixels = reinterpret_cast<quint32 *>(APicture.scanLine(0));
    const std::int64_t bits = std::int64_t(APayload.size()) * 8;
    for (std::int64_t i = 0; i < bits; ++i) {
        std::uint64_t p;
        // Redraws until an unused pixel comes up, so no pixel carries two bits. At full capacity
        // the payload fills all but 8000 pixels (1040576 bits in 1048576 pixels), so the last bits
        // need about 131 draws each.
        do {
            p = TCryptoManager::XoShiroNext(s) % total;
        } while (used[p >> 6] & (std::uint64_t(1) << (p & 63)));
        used[p >> 6] |= std::uint64_t(1) << (p & 63);
        // Bits are taken most significant first: i = 10 reads byte 1 shifted right by 7 - 2 = 5.
        const quint32 bit = (APayload[std::size_t(i >> 3)] >> (7 - (i & 7))) & 1u;
        // Replaces bit 9 of the pixel, which in Format_ARGB32's 0xAARRGGBB word lies in the green
        // byte, with the payload bit.
        pixels[p] = (pixels[p] & ~0x200u) | (bit << 9);
    }
}

// Uses the same draws and rejection as BareEmbed but records each chosen index in order; main
// compares the result with GeneratePixelSequence.
TPixelSequence BareSequence(const TBytes &ASeed, std::int64_t ANeeded, std::int64_t ATotal)
{
    TXoShiroState s;
    TCryptoManager::XoShiroInit(s, ASeed);
    std::vector<std::uint64_t> used(std::size_t((ATotal + 63) / 64), 0);
    TPixelSequence out(std::size_t(ANeeded), 0);
    for (std::int64_t i = 0; i < ANeeded; ++i) {
        std::uint64_t p;
        do {
            p = TCryptoManager::XoShiroNext(s) % std::uint64_t(ATotal);
        } while (used[p >> 6] & (std::uint64_t(1) << (p & 63)));
        used[p >> 6] |= std::uint64_t(1) << (p & 63);
        out[std::size_t(i)] = std::int64_t(p);
    }
    return out;
}

// Replays the draws from the same seed, so it visits pixels in the order BareEmbed wrote them and
// reads bit 9 of each back into place.
TBytes BareExtract(const QImage &APicture, std::int64_t ABits, const TBytes &ASeed)
{
    TXoShiroState s;
    TCryptoManager::XoShiroInit(s, ASeed);
    const std::uint64_t total = std::uint64_t(APicture.width()) * std::uint64_t(APicture.height());
    std::vector<std::uint64_t> used((total + 63) / 64, 0);
    const auto *pixels = reinterpret_cast<const quint32 *>(APicture.constScanLine(0));
    // Zero-filled and rounded up because bits are ORed in: 12 bits need 2 bytes, the last 4 bits
    // of the second staying 0.
    TBytes out(std::size_t((ABits + 7) / 8), 0);
    for (std::int64_t i = 0; i < ABits; ++i) {
        std::uint64_t p;
        do {
            p = TCryptoManager::XoShiroNext(s) % total;
        } while (used[p >> 6] & (std::uint64_t(1) << (p & 63)));
        used[p >> 6] |= std::uint64_t(1) << (p & 63);
        out[std::size_t(i >> 3)] |= std::uint8_t(((pixels[p] >> 9) & 1u) << (7 - (i & 7)));
    }
    return out;
}

// Runs AWork once per iteration and reports, as peak_extra_MiB, the largest rise above the
// starting live total seen in any iteration.
template <typename TWork>
void Measure(benchmark::State &AState, TWork AWork)
{
    std::size_t peak = 0;
    for (auto _ : AState) {
        const std::size_t base = GLive.load();
        // Resetting the peak to the live total makes GPeak - base the extra memory of this call
        // alone; allocations from other threads in the meantime count as well.
        GPeak.store(base);
        AWork();
        peak = std::max(peak, GPeak.load() - base);
    }
    AState.counters["peak_extra_MiB"] = double(peak) / (1024.0 * 1024.0);
}

void BM_Embed(benchmark::State &AState)
{
    TCase &c = CaseFor(int(AState.range(0)), int(AState.range(1)));
    Measure(AState, [&] { TCryptoManager::EmbedBitsInBitmap(c.Picture, c.Payload, c.Seed); });
}

void BM_BareEmbed(benchmark::State &AState)
{
    TCase &c = CaseFor(int(AState.range(0)), int(AState.range(1)));
    Measure(AState, [&] { BareEmbed(c.Picture, c.Payload, c.Seed); });
}

void BM_Extract(benchmark::State &AState)
{
    TCase &c = CaseFor(int(AState.range(0)), int(AState.range(1)));
    // ExtractBitsFromBitmap takes an int32 count; at 6000 x 4000 it is 2999000 * 8 = 23992000,
    // well inside that range.
    const std::int32_t bits = std::int32_t(c.Payload.size() * 8);
    Measure(AState, [&] { benchmark::DoNotOptimize(TCryptoManager::ExtractBitsFromBitmap(c.Picture, bits, c.Seed)); });
}

void BM_BareExtract(benchmark::State &AState)
{
    TCase &c = CaseFor(int(AState.range(0)), int(AState.range(1)));
    const std::int64_t bits = std::int64_t(c.Payload.size()) * 8;
    Measure(AState, [&] { benchmark::DoNotOptimize(BareExtract(c.Picture, bits, c.Seed)); });
}

// The whole order at once, as GeneratePixelSequence hands it out.
void BM_Sequence(benchmark::State &AState)
{
    TCase &c = CaseFor(int(AState.range(0)), int(AState.range(1)));
    const std::int64_t total = std::int64_t(c.Picture.width()) * c.Picture.height();
    const std::int64_t bits = std::int64_t(c.Payload.size()) * 8;
    Measure(AState, [&] { benchmark::DoNotOptimize(TCryptoManager::GeneratePixelSequence(c.Seed, bits, total)); });
}

// The order alone, handed out chunk by chunk as embedding and extraction
// take it: as the program runs it, and all on the calling thread.
void Order(benchmark::State &AState, int AWorkers)
{
    TCase &c = CaseFor(int(AState.range(0)), int(AState.range(1)));
    const std::int64_t total = std::int64_t(c.Picture.width()) * c.Picture.height();
    const std::int64_t bits = std::int64_t(c.Payload.size()) * 8;
    // Only Workers is set: BM_Order passes -1, BM_OrderOneThread 0, and the summary divides the
    // first's time by the second's.
    CryptoInternal::TOrderShape shape;
    shape.Workers = AWorkers;
    Measure(AState, [&] {
        CryptoInternal::VisitPixelOrder(
            c.Seed, total, bits,
            [](const std::int64_t *AIndices, std::size_t, std::int64_t) { benchmark::DoNotOptimize(AIndices); },
            shape);
    });
}

void BM_Order(benchmark::State &AState)
{
    Order(AState, -1);
}

void BM_OrderOneThread(benchmark::State &AState)
{
    Order(AState, 0);
}

// Each size becomes a benchmark argument pair read back as range(0) width and range(1) height;
// MinTime(1.0) keeps each one running for at least a second.
void Sizes(benchmark::internal::Benchmark *ABench)
{
    ABench->Args({1024, 1024})->Args({4000, 3000})->Args({6000, 4000});
    ABench->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}

BENCHMARK(BM_Embed)->Apply(Sizes);
BENCHMARK(BM_BareEmbed)->Apply(Sizes);
BENCHMARK(BM_Extract)->Apply(Sizes);
BENCHMARK(BM_BareExtract)->Apply(Sizes);
BENCHMARK(BM_Sequence)->Apply(Sizes);
BENCHMARK(BM_Order)->Apply(Sizes);
BENCHMARK(BM_OrderOneThread)->Apply(Sizes);

class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &ARuns) override
    {
        for (const Run &r : ARuns) {
            // Keys look like "BM_Embed/4000/3000", the form main builds when it looks up pairs for
            // the summary.
            const std::string key = r.run_name.function_name + "/" + r.run_name.args;
            // A median, when repetitions made one, replaces the single-run time and stops later
            // single runs from overwriting it; Medians[key] inserts false for a key not seen yet.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                Times[key] = r.GetAdjustedRealTime();
                Medians[key] = true;
            } else if (r.run_type == Run::RT_Iteration && !Medians[key]) {
                Times[key] = r.GetAdjustedRealTime();
            }
        }
        // Forwards to the console reporter so the usual table is still printed.
        ConsoleReporter::ReportRuns(ARuns);
    }
    std::map<std::string, double> Times;
    std::map<std::string, bool> Medians;
};

} // namespace

int main(int argc, char **argv)
{
    // The bare loops must do exactly the same work, and the program's order
    // must hold every index of the bare loop's, at the largest size too.
    for (const auto &[w, h] : {std::pair{1024, 1024}, std::pair{6000, 4000}}) {
        // Runs at the smallest and largest size before any timing; if the bare loops wrote other
        // pixels or read other bits, the ratios would compare different work.
        TCase &c = CaseFor(w, h);
        const std::int64_t bits = std::int64_t(c.Payload.size()) * 8;
        // Separate copies, so both embeddings start from the same picture and the cached one is
        // left as it was.
        QImage ours = c.Picture.copy(), bare = c.Picture.copy();
        TCryptoManager::EmbedBitsInBitmap(ours, c.Payload, c.Seed);
        BareEmbed(bare, c.Payload, c.Seed);
        if (ours != bare || BareExtract(ours, bits, c.Seed) !=
                                TCryptoManager::ExtractBitsFromBitmap(ours, std::int32_t(bits), c.Seed)) {
            std::fprintf(stderr, "the bare loop differs from the program at %d x %d\n", w, h);
            return EXIT_FAILURE;
        }
        // The whole-order comparison runs only at 6000 x 4000.
        if (w == 6000 && TCryptoManager::GeneratePixelSequence(c.Seed, bits, std::int64_t(w) * h) !=
                             BareSequence(c.Seed, bits, std::int64_t(w) * h)) {
            std::fprintf(stderr, "the pixel order differs from the bare loop's at %d x %d\n", w, h);
            return EXIT_FAILURE;
        }
    }

    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nSame results and pixel indices as the bare loop. Time against the bare loop (goal <= 0.18):\n");
    // A size line is printed only when both benchmarks of its pair ran, so a filtered run prints
    // fewer lines.
    for (const char *size : {"1024/1024", "4000/3000", "6000/4000"}) {
        const std::string s(size);
        const auto &t = reporter.Times;
        if (t.count("BM_Embed/" + s) && t.count("BM_BareEmbed/" + s))
            std::printf("  embed   %-10s %.2f\n", size, t.at("BM_Embed/" + s) / t.at("BM_BareEmbed/" + s));
        if (t.count("BM_Extract/" + s) && t.count("BM_BareExtract/" + s))
            std::printf("  extract %-10s %.2f\n", size, t.at("BM_Extract/" + s) / t.at("BM_BareExtract/" + s));
        if (t.count("BM_Order/" + s) && t.count("BM_OrderOneThread/" + s))
            std::printf("  order   %-10s %.2f of its time on one thread\n", size,
                        t.at("BM_Order/" + s) / t.at("BM_OrderOneThread/" + s));
    }
    return EXIT_SUCCESS;
}
