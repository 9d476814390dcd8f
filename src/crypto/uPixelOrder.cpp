#include "uPixelOrderInternal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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
    std::int64_t *out = result.data();
    VisitPixelOrder(Seed, TotalPixels, NeededPixels,
                    [out](const std::int64_t *AIndices, std::size_t ACount, std::int64_t AFirst) {
                        std::copy(AIndices, AIndices + ACount, out + AFirst);
                    });
    return result;
}

// ===========================================================================
// The order in a pipeline

namespace {

// The generator's step is linear over GF(2) on its 256 state bits, so n steps
// are one 256 x 256 bit matrix: column b is where bit b of the state goes.
// With it, the state at the start of any chunk of draws follows from the
// previous chunk's start without drawing the chunk.
struct TStateMatrix
{
    std::array<TXoShiroState, 256> Columns;
};

TXoShiroState Apply(const TStateMatrix &AMatrix, const TXoShiroState &AState)
{
    const std::uint64_t words[4] = {AState.s0, AState.s1, AState.s2, AState.s3};
    TXoShiroState r;
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 64; ++b) {
            const std::uint64_t mask = std::uint64_t(0) - ((words[w] >> b) & 1);
            const TXoShiroState &c = AMatrix.Columns[std::size_t(w * 64 + b)];
            r.s0 ^= c.s0 & mask;
            r.s1 ^= c.s1 & mask;
            r.s2 ^= c.s2 & mask;
            r.s3 ^= c.s3 & mask;
        }
    return r;
}

// 2^ALog2 steps of the generator.
std::unique_ptr<TStateMatrix> MakeJump(int ALog2)
{
    auto m = std::make_unique<TStateMatrix>();
    for (int bit = 0; bit < 256; ++bit) {
        TXoShiroState s;
        std::uint64_t *words[4] = {&s.s0, &s.s1, &s.s2, &s.s3};
        *words[bit / 64] = std::uint64_t(1) << (bit % 64);
        NextState(s);
        m->Columns[std::size_t(bit)] = s;
    }
    for (int i = 0; i < ALog2; ++i) {
        auto square = std::make_unique<TStateMatrix>();
        for (std::size_t c = 0; c < 256; ++c)
            square->Columns[c] = Apply(*m, m->Columns[c]);
        m = std::move(square);
    }
    return m;
}

const TStateMatrix &JumpFor(int ALog2, std::unique_ptr<TStateMatrix> &AOwn)
{
    static const std::unique_ptr<TStateMatrix> Usual = MakeJump(TOrderShape().DrawChunkLog2);
    if (ALog2 == TOrderShape().DrawChunkLog2)
        return *Usual;
    AOwn = MakeJump(ALog2);
    return *AOwn;
}

// Indices from the serial order, one chunk at a time on the caller's thread.
void VisitSerially(const TBytes &ASeed, std::int64_t ATotal, std::int64_t ANeeded, const TIndexChunkVisitor &AVisit,
                   std::size_t AChunk)
{
    TPixelOrder order(ASeed, ATotal);
    std::vector<std::int64_t> chunk(std::size_t(std::min<std::int64_t>(ANeeded, std::int64_t(AChunk))));
    for (std::int64_t done = 0; done < ANeeded;) {
        const std::size_t n = std::size_t(std::min<std::int64_t>(ANeeded - done, std::int64_t(AChunk)));
        order.Fill(chunk.data(), n);
        AVisit(chunk.data(), n, done);
        done += std::int64_t(n);
    }
}

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Chunks of draws between two copies of the used set for the workers. A
// copy is a plain memory copy of one bit per pixel; a stale copy only lets
// through more draws for the check to refuse.
constexpr std::int64_t RefreshEvery = 64;

// Pauses the check spends awake before it sleeps on the next chunk.
constexpr int SpinBeforeSleep = 256;

// Three stages: workers draw chunks of candidates (generator output reduced
// modulo the pixel count), the caller's thread checks them in draw order
// against the used-pixel set and gathers the accepted indices in chunks, and
// workers hand those to the visitor. Every buffer is a fixed ring, so memory
// stays at the used-pixel set plus a few chunks.
//
// A worker drops a candidate whose pixel it already sees taken: bits are only
// ever set, and only by the check of earlier draws, so that draw would be
// refused anyway. The check still sees every draw that could be new.
//
// The check never sits idle while a worker draws its next chunk: it helps
// with the chunks after it and with handing out indices. It draws a chunk
// itself when no worker has started it, or when the worker holding it is late
// (on a busy machine one may be descheduled for milliseconds), and hands out
// accepted indices itself when no buffer is free.
template <typename TCandidate>
class TOrderPipeline
{
public:
    TOrderPipeline(const TBytes &ASeed, std::int64_t ATotal, std::int64_t ANeeded, const TIndexChunkVisitor &AVisit,
                   const TOrderShape &AShape, int AWorkers)
        : FVisit(AVisit), FNeeded(ANeeded), FDraws(std::size_t(1) << AShape.DrawChunkLog2),
          FIndexChunk(AShape.IndexChunk), FMod(std::uint64_t(ATotal)),
          FUsed(std::size_t((ATotal + 63) / 64), 0), FCandidates(std::size_t(2 * AWorkers + 2)),
          FOut(std::size_t(AWorkers + 2)),
          FPatience(std::max<std::int64_t>(20000, std::int64_t(16) << AShape.DrawChunkLog2)), FWorkers(AWorkers)
    {
        FJump = &JumpFor(AShape.DrawChunkLog2, FOwnJump);
        for (TCandidateSlot &slot : FCandidates)
            slot.Data.resize(FDraws);
        FOwnDraws.resize(FDraws);
        for (TOutSlot &slot : FOut)
            slot.Data.resize(FIndexChunk);
        for (std::vector<std::uint64_t> &seen : FSeenTaken)
            seen.assign(FUsed.size(), 0);
        TCryptoManager::XoShiroInit(FNextState, ASeed);
    }
    ~TOrderPipeline()
    {
        OPENSSL_cleanse(&FNextState, sizeof FNextState);
        for (TCandidateSlot &slot : FCandidates)
            OPENSSL_cleanse(&slot.Start, sizeof slot.Start);
    }
    TOrderPipeline(const TOrderPipeline &) = delete;
    TOrderPipeline &operator=(const TOrderPipeline &) = delete;

    // False when no worker could be started; nothing was visited then.
    bool Run()
    {
        std::vector<std::thread> threads;
        threads.reserve(std::size_t(FWorkers));
        // Every worker ends before this returns, on every path.
        struct TJoin
        {
            TOrderPipeline &Owner;
            std::vector<std::thread> &Threads;
            ~TJoin()
            {
                Owner.Stop();
                for (std::thread &t : Threads)
                    t.join();
            }
        } join{*this, threads};
        try {
            for (int i = 0; i < FWorkers; ++i)
                threads.emplace_back([this] { Work(); });
        } catch (const std::system_error &) {
            if (threads.empty())
                return false;
        }
        try {
            Check();
        } catch (...) {
            Fail(std::current_exception());
        }
        Finish();
        for (std::thread &t : threads)
            t.join();
        threads.clear();
        if (FError)
            std::rethrow_exception(FError);
        return true;
    }

private:
    enum class TSlotState { Free, Busy, Ready };
    struct TCandidateSlot
    {
        std::vector<TCandidate> Data;
        std::size_t Count = 0;
        std::int64_t Chunk = -1;
        int Seen = 0; // the copy of the used set it was filtered with
        TXoShiroState Start;
        // The check drew this chunk itself; the worker frees the slot.
        bool TakenOver = false;
        TSlotState State = TSlotState::Free;
        // Chunk once Ready, for the check to see without the lock.
        std::atomic<std::int64_t> ReadyChunk{-1};
    };
    struct TOutSlot
    {
        std::vector<std::int64_t> Data;
        std::size_t Count = 0;
        std::int64_t First = 0;
        TSlotState State = TSlotState::Free;
    };

    // --- Workers ---------------------------------------------------------

    void Work()
    {
        try {
            std::unique_lock lock(FMutex);
            while (!FAborted) {
                if (HandOutReady(lock))
                    continue;
                if (FFinished)
                    return;
                if (!DrawNext(lock))
                    FWorkerWake.wait(lock);
            }
        } catch (...) {
            Fail(std::current_exception());
        }
    }

    // Hands the oldest ready chunk of accepted indices to the visitor. False
    // when none is ready. ALock holds FMutex on entry and on return.
    bool HandOutReady(std::unique_lock<std::mutex> &ALock)
    {
        TOutSlot *out = OldestReadyOut();
        if (!out)
            return false;
        out->State = TSlotState::Busy;
        ALock.unlock();
        FVisit(out->Data.data(), out->Count, out->First);
        ALock.lock();
        out->State = TSlotState::Free;
        return true;
    }

    // Draws the next chunk into its slot. False when that slot is in use.
    // ALock holds FMutex on entry and on return.
    bool DrawNext(std::unique_lock<std::mutex> &ALock)
    {
        TCandidateSlot &slot = FCandidates[std::size_t(FNextChunk) % FCandidates.size()];
        if (slot.State != TSlotState::Free)
            return false;
        slot.State = TSlotState::Busy;
        slot.Chunk = FNextChunk++;
        slot.Seen = FSeenCurrent;
        ++FSeenReaders[FSeenCurrent];
        slot.Start = TakeChunkState();
        ALock.unlock();
        Draw(slot, slot.Start);
        ALock.lock();
        --FSeenReaders[slot.Seen];
        if (slot.TakenOver) {
            slot.TakenOver = false;
            slot.State = TSlotState::Free;
        } else {
            slot.State = TSlotState::Ready;
            slot.ReadyChunk.store(slot.Chunk, std::memory_order_release);
            FCheckerWake.notify_one();
        }
        return true;
    }

    // The generator's state at the start of chunk FNextChunk - 1. Under FMutex.
    TXoShiroState TakeChunkState()
    {
        const TXoShiroState start = FNextState;
        FNextState = Apply(*FJump, FNextState);
        return start;
    }

    TOutSlot *OldestReadyOut()
    {
        TOutSlot *oldest = nullptr;
        for (TOutSlot &slot : FOut)
            if (slot.State == TSlotState::Ready && (!oldest || slot.First < oldest->First))
                oldest = &slot;
        return oldest;
    }

    void Draw(TCandidateSlot &ASlot, const TXoShiroState &AState) const
    {
        TXoShiroState s = AState; // in registers: its address is never taken
        // Drawing is arithmetic, the filter waits for memory: each draw's
        // bitset word is fetched while the next Ahead draws are computed.
        constexpr std::size_t Ahead = 32;
        const std::uint64_t *seen = FSeenTaken[std::size_t(ASlot.Seen)].data();
        TCandidate *data = ASlot.Data.data();
        const std::size_t n = FDraws;
        std::array<TCandidate, Ahead> ahead;
        for (std::size_t i = 0; i < std::min(n, Ahead); ++i) {
            ahead[i] = TCandidate(FMod(NextState(s)));
            __builtin_prefetch(seen + (ahead[i] >> 6));
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const TCandidate p = ahead[i % Ahead];
            if (i + Ahead < n) {
                const TCandidate next = TCandidate(FMod(NextState(s)));
                ahead[i % Ahead] = next;
                __builtin_prefetch(seen + (next >> 6));
            }
            const std::uint64_t taken = (seen[p >> 6] >> (p & 63)) & 1;
            data[kept] = p;
            kept += std::size_t(taken ^ 1);
        }
        ASlot.Count = kept;
        OPENSSL_cleanse(ahead.data(), sizeof ahead);
    }

    // --- The caller's thread ---------------------------------------------

    void Check()
    {
        std::int64_t accepted = 0;
        std::int64_t first = 0;
        TOutSlot *out = FreeOut();
        std::size_t filled = 0;
        for (std::int64_t chunk = 0; accepted < FNeeded; ++chunk) {
            TCandidateSlot *slot = nullptr;
            std::size_t count = 0;
            const TCandidate *candidates = AwaitCandidates(chunk, slot, count);
            if (!candidates)
                return;
            for (std::size_t i = 0; i < count && accepted < FNeeded;) {
                // Each draw adds at most one index: never more than fit or are needed.
                const std::size_t run = std::min({count - i, FIndexChunk - filled, std::size_t(FNeeded - accepted)});
                const std::size_t got = CheckRun(candidates + i, run, count - i, out->Data.data() + filled);
                i += run;
                filled += got;
                accepted += std::int64_t(got);
                if (filled == FIndexChunk && accepted < FNeeded) {
                    if (TOutSlot *next = FreeOut()) {
                        Publish(*out, filled, first);
                        out = next;
                    } else {
                        FVisit(out->Data.data(), filled, first); // every worker is busy
                    }
                    first += std::int64_t(filled);
                    filled = 0;
                }
            }
            if (slot) {
                std::lock_guard lock(FMutex);
                slot->State = TSlotState::Free;
                FWorkerWake.notify_one();
            }
            if ((chunk + 1) % RefreshEvery == 0)
                RefreshSeen();
        }
        Publish(*out, filled, first);
    }

    // The candidates of chunk AChunk and their count: from the worker's slot
    // (ASlot, to be freed after the check), or drawn here when no worker has
    // them ready in time (ASlot null). Null when the pipeline was stopped.
    const TCandidate *AwaitCandidates(std::int64_t AChunk, TCandidateSlot *&ASlot, std::size_t &ACount)
    {
        TCandidateSlot &slot = FCandidates[std::size_t(AChunk) % FCandidates.size()];
        for (int i = 0; i < SpinBeforeSleep && slot.ReadyChunk.load(std::memory_order_acquire) != AChunk; ++i)
            CpuRelax();
        const auto deadline = std::chrono::steady_clock::now() + FPatience;
        std::unique_lock lock(FMutex);
        for (;;) {
            if (FAborted)
                return nullptr;
            if (slot.Chunk == AChunk && slot.State == TSlotState::Ready) {
                ASlot = &slot;
                ACount = slot.Count;
                return slot.Data.data();
            }
            // A worker descheduled for long would hold up everything: past
            // the deadline, the chunk is drawn here.
            const bool late = std::chrono::steady_clock::now() >= deadline;
            if (late && slot.Chunk == AChunk && slot.State == TSlotState::Busy && !slot.TakenOver) {
                slot.TakenOver = true;
                TXoShiroState start = slot.Start;
                lock.unlock();
                DrawOwn(start);
                OPENSSL_cleanse(&start, sizeof start);
                ACount = FDraws;
                return FOwnDraws.data();
            }
            if (FNextChunk == AChunk) {
                ++FNextChunk;
                TXoShiroState start = TakeChunkState();
                lock.unlock();
                DrawOwn(start);
                OPENSSL_cleanse(&start, sizeof start);
                ACount = FDraws;
                return FOwnDraws.data();
            }
            // A worker is drawing this chunk: help with the work after it
            // rather than sit idle.
            if (HandOutReady(lock) || DrawNext(lock))
                continue;
            FCheckerWake.wait_until(lock, deadline);
        }
    }

    void DrawOwn(const TXoShiroState &AStart)
    {
        TXoShiroState s = AStart;
        TCandidate *data = FOwnDraws.data();
        for (std::size_t i = 0; i < FDraws; ++i)
            data[i] = TCandidate(FMod(NextState(s)));
    }

    // A free buffer for accepted indices, or null when all are in use.
    TOutSlot *FreeOut()
    {
        std::lock_guard lock(FMutex);
        for (TOutSlot &slot : FOut)
            if (slot.State == TSlotState::Free) {
                slot.State = TSlotState::Busy;
                return &slot;
            }
        return nullptr;
    }

    void Publish(TOutSlot &ASlot, std::size_t ACount, std::int64_t AFirst)
    {
        std::lock_guard lock(FMutex);
        ASlot.Count = ACount;
        ASlot.First = AFirst;
        ASlot.State = TSlotState::Ready;
        FWorkerWake.notify_one();
    }

    // Copies the used set into the copy no worker reads, then points the
    // workers at it. Skipped while a worker still filters with that copy.
    void RefreshSeen()
    {
        int spare;
        {
            std::lock_guard lock(FMutex);
            spare = 1 - FSeenCurrent;
            if (FSeenReaders[spare] != 0)
                return;
        }
        std::copy(FUsed.begin(), FUsed.end(), FSeenTaken[std::size_t(spare)].begin());
        std::lock_guard lock(FMutex);
        FSeenCurrent = spare;
    }

    std::size_t CheckRun(const TCandidate *ACandidates, std::size_t ACount, std::size_t AAvailable,
                         std::int64_t *AOut)
    {
        constexpr std::size_t Ahead = 16;
        std::uint64_t *used = FUsed.data();
        std::size_t got = 0;
        for (std::size_t i = 0; i < ACount; ++i) {
            if (i + Ahead < AAvailable)
                __builtin_prefetch(used + (ACandidates[i + Ahead] >> 6), 1);
            const TCandidate p = ACandidates[i];
            const std::uint64_t w = used[p >> 6];
            const std::uint64_t bit = std::uint64_t(1) << (p & 63);
            used[p >> 6] = w | bit;
            AOut[got] = std::int64_t(p);
            got += (w & bit) == 0;
        }
        return got;
    }

    // --- Ending ------------------------------------------------------------

    // Workers hand out what is ready, then end.
    void Finish()
    {
        std::lock_guard lock(FMutex);
        FFinished = true;
        FWorkerWake.notify_all();
    }

    // Workers end at once.
    void Stop()
    {
        std::lock_guard lock(FMutex);
        FAborted = true;
        FWorkerWake.notify_all();
        FCheckerWake.notify_all();
    }

    void Fail(std::exception_ptr AError)
    {
        std::lock_guard lock(FMutex);
        if (!FError)
            FError = AError;
        FAborted = true;
        FWorkerWake.notify_all();
        FCheckerWake.notify_all();
    }

    const TIndexChunkVisitor &FVisit;
    const std::int64_t FNeeded;
    const std::size_t FDraws;
    const std::size_t FIndexChunk;
    const TFastMod FMod;
    // The used set, the caller's thread's alone.
    std::vector<std::uint64_t> FUsed;
    // Two recent copies of it for the workers' filter; one is current.
    std::array<std::vector<std::uint64_t>, 2> FSeenTaken;
    std::vector<TCandidateSlot> FCandidates;
    std::vector<TCandidate> FOwnDraws; // chunks the check draws itself
    std::vector<TOutSlot> FOut;
    // How long the check waits for a chunk a worker is drawing.
    const std::chrono::nanoseconds FPatience;
    const int FWorkers;
    std::unique_ptr<TStateMatrix> FOwnJump;
    const TStateMatrix *FJump = nullptr;

    std::mutex FMutex;
    std::condition_variable FWorkerWake;
    std::condition_variable FCheckerWake;
    // Guarded by FMutex:
    TXoShiroState FNextState;
    std::int64_t FNextChunk = 0;
    int FSeenCurrent = 0;
    std::array<int, 2> FSeenReaders{};
    bool FFinished = false;
    bool FAborted = false;
    std::exception_ptr FError;
};

// Below this many indices (about a full 1024 x 1024 picture) the hand-offs
// and the copies of the used set cost about what the threads save.
constexpr std::int64_t PipelineFrom = std::int64_t(1) << 20;

int WorkersFor(std::int64_t ANeeded, const TOrderShape &AShape)
{
    if (AShape.Workers >= 0)
        return AShape.Workers;
    if (ANeeded < PipelineFrom)
        return 0;
    const int cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, 4);
}

} // namespace

void CryptoInternal::VisitPixelOrder(const TBytes &ASeed, std::int64_t ATotal, std::int64_t ANeeded,
                                     const TIndexChunkVisitor &AVisit, const TOrderShape &AShape)
{
    CheckPixelsAvailable(ANeeded, ATotal);
    if (ANeeded == 0)
        return;
    if (AShape.DrawChunkLog2 < 0 || AShape.DrawChunkLog2 > 24 || AShape.IndexChunk == 0)
        throw Exception(QStringLiteral("Invalid pixel order chunks"));
    const std::size_t indexChunk = (AShape.IndexChunk + 63) / 64 * 64;
    const int workers = WorkersFor(ANeeded, AShape);
    if (workers > 0) {
        TOrderShape shape = AShape;
        shape.IndexChunk = indexChunk;
        const bool ran = ATotal <= (std::int64_t(1) << 32)
                             ? TOrderPipeline<std::uint32_t>(ASeed, ATotal, ANeeded, AVisit, shape, workers).Run()
                             : TOrderPipeline<std::uint64_t>(ASeed, ATotal, ANeeded, AVisit, shape, workers).Run();
        if (ran)
            return;
    }
    VisitSerially(ASeed, ATotal, ANeeded, AVisit, indexChunk);
}
