#include "uPngWriter.h"

#include "uChecked.h"
#include "uExceptions.h"

#include <QColorSpace>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint8_t KSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Deflate with a 32 KiB window (CINFO 7), "fast" level flag; the pair is a
// multiple of 31 as the zlib header requires.
constexpr std::uint8_t KZlibHeader[2] = {0x78, 0x5E};
constexpr std::size_t KIdatBytes = std::size_t{256} << 10;
constexpr std::uint32_t KAdlerBase = 65521;
constexpr std::size_t KMaxChunkData = 0x7FFFFFFF;

enum TFilter : std::uint8_t
{
    FilterNone = 0,
    FilterSub = 1,
    FilterUp = 2,
    FilterAverage = 3,
    FilterPaeth = 4,
};

void PutBE32(std::uint8_t *AOut, std::uint32_t AValue)
{
    AOut[0] = std::uint8_t(AValue >> 24);
    AOut[1] = std::uint8_t(AValue >> 16);
    AOut[2] = std::uint8_t(AValue >> 8);
    AOut[3] = std::uint8_t(AValue);
}

// The Adler-32 of A followed by B, from each one's value and B's length.
std::uint32_t AdlerCombine(std::uint32_t AFirst, std::uint32_t ASecond, std::size_t ASecondLength)
{
    const std::uint64_t len = ASecondLength % KAdlerBase;
    const std::uint64_t a1 = AFirst & 0xFFFF, b1 = AFirst >> 16;
    const std::uint64_t a2 = ASecond & 0xFFFF, b2 = ASecond >> 16;
    const std::uint64_t a = (a1 + a2 + KAdlerBase - 1) % KAdlerBase;
    const std::uint64_t b = (b1 + b2 + len * ((a1 + KAdlerBase - 1) % KAdlerBase)) % KAdlerBase;
    return std::uint32_t((b << 16) | a);
}

// libpng's measure of a filtered row: bytes read as signed, absolute values summed.
std::uint64_t SignedSum(const std::uint8_t *AData, std::size_t ALength)
{
    // 32-bit partial sums (at most 128 a byte) vectorise far better than 64-bit ones.
    constexpr std::size_t KBlock = std::size_t{1} << 24;
    std::uint64_t sum = 0;
    const std::uint8_t *p = AData;
    const std::uint8_t *const end = AData + ALength;
    while (p != end) {
        const std::uint8_t *const blockEnd = p + std::min(std::size_t(end - p), KBlock);
        std::uint32_t part = 0;
        for (; p != blockEnd; ++p) {
            const int v = std::int8_t(*p);
            part += std::uint32_t(v < 0 ? -v : v);
        }
        sum += part;
    }
    return sum;
}

enum class TStreamEnd
{
    FullFlush, // byte-aligned, nothing after refers back
    Last,      // the final block, and the wrapper's trailer if any
};

// AData deflated at the writer's level; AWrapper is an igzip gzip_flag.
TBytes Deflate(const std::uint8_t *AData, std::size_t ALength, TBytes &ALevelBuffer, TStreamEnd AEnd,
               std::uint16_t AWrapper)
{
    const bool last = AEnd == TStreamEnd::Last;
    isal_zstream stream;
    isal_deflate_init(&stream);
    stream.level = TPngWriter::DeflateLevel;
    stream.level_buf = ALevelBuffer.data();
    stream.level_buf_size = std::uint32_t(ALevelBuffer.size());
    stream.gzip_flag = AWrapper;
    stream.flush = last ? NO_FLUSH : FULL_FLUSH;
    stream.end_of_stream = last ? 1 : 0;
    stream.next_in = const_cast<std::uint8_t *>(AData);
    stream.avail_in = std::uint32_t(ALength);

    // Room for stored blocks if nothing compresses; grown if ever short.
    TBytes out(ALength + ALength / 64 + 1024);
    std::size_t used = 0;
    int idle = 0;
    for (;;) {
        stream.next_out = out.data() + used;
        stream.avail_out =
            std::uint32_t(std::min<std::size_t>(out.size() - used, std::numeric_limits<std::uint32_t>::max()));
        const std::uint32_t room = stream.avail_out;
        const std::uint32_t before = stream.avail_in;
        if (isal_deflate(&stream) != COMP_OK)
            throw Exception(QStringLiteral("The PNG data could not be compressed"));
        used += room - stream.avail_out;
        const bool done = last ? stream.internal_state.state == ZSTATE_END
                               : stream.avail_in == 0 && stream.internal_state.state == ZSTATE_NEW_HDR;
        if (done)
            break;
        if (stream.avail_out == 0)
            out.resize(CheckedAdd(out.size(), out.size() / 2 + 1024));
        else if (stream.avail_in != before || stream.avail_out != room)
            idle = 0;
        else if (++idle > 8) // a stream that stopped moving would loop forever
            throw Exception(QStringLiteral("The PNG data could not be compressed"));
    }
    out.resize(used);
    out.shrink_to_fit();
    return out;
}

struct TStrip
{
    TBytes Deflated;
    std::uint32_t Adler = 1;
    std::size_t FilteredBytes = 0;
};

class TEncoder
{
public:
    TEncoder(const QImage &APicture, bool AAlpha, int AStripRows)
        : FPicture(APicture), FWidth(std::size_t(APicture.width())), FHeight(APicture.height()),
          FBpp(AAlpha ? 4 : 3), FRowBytes(CheckedMul(FWidth, FBpp)), FStripRows(AStripRows),
          FStrips(std::size_t((std::int64_t{FHeight} + AStripRows - 1) / AStripRows))
    {
        // igzip counts input in 32 bits.
        const std::size_t stripBytes = CheckedMul(CheckedAdd(FRowBytes, std::size_t{1}), std::size_t(FStripRows));
        if (stripBytes > std::numeric_limits<std::uint32_t>::max() / 2)
            throw Exception(QStringLiteral("The picture's rows are too long for PNG"));
    }

    std::size_t StripCount() const { return FStrips.size(); }
    const std::vector<TStrip> &Strips() const { return FStrips; }

    // Encodes strips taken in turn from ANext until none is left or another
    // worker failed. Each worker owns its buffers.
    void Work(std::atomic<std::size_t> &ANext, std::atomic<bool> &AFailed)
    {
        TWorkspace space(FRowBytes, FBpp, std::size_t(FStripRows));
        for (;;) {
            if (AFailed.load(std::memory_order_relaxed))
                return;
            const std::size_t s = ANext.fetch_add(1);
            if (s >= FStrips.size())
                return;
            EncodeStrip(s, space);
        }
    }

private:
    struct TWorkspace
    {
        // Raw rows with FBpp zero bytes in front, so the left neighbour of
        // the first pixel reads as zero without a branch.
        TBytes Previous, Current;
        TBytes Candidates[5]; // by filter type; None needs none
        TBytes Filtered;
        TBytes LevelBuffer;

        TWorkspace(std::size_t ARowBytes, std::size_t ABpp, std::size_t ARows)
            : Previous(ARowBytes + ABpp), Current(ARowBytes + ABpp), Filtered((ARowBytes + 1) * ARows),
              LevelBuffer(ISAL_DEF_LVL3_DEFAULT)
        {
            for (int f = FilterSub; f <= FilterPaeth; ++f)
                Candidates[f].resize(ARowBytes);
        }
    };

    void RawRow(int AY, std::uint8_t *AOut) const
    {
        const auto *px = reinterpret_cast<const QRgb *>(FPicture.constScanLine(AY));
        if (FBpp == 4) {
            for (std::size_t x = 0; x < FWidth; ++x, AOut += 4) {
                const QRgb p = px[x];
                AOut[0] = std::uint8_t(p >> 16);
                AOut[1] = std::uint8_t(p >> 8);
                AOut[2] = std::uint8_t(p);
                AOut[3] = std::uint8_t(p >> 24);
            }
        } else {
            // Four pixels to twelve bytes at a time: single-byte stores are slow.
            std::size_t x = 0;
            for (; x + 4 <= FWidth; x += 4, AOut += 12) {
                std::uint8_t bytes[12];
                for (int k = 0; k < 4; ++k) {
                    const QRgb p = px[x + std::size_t(k)];
                    bytes[3 * k] = std::uint8_t(p >> 16);
                    bytes[3 * k + 1] = std::uint8_t(p >> 8);
                    bytes[3 * k + 2] = std::uint8_t(p);
                }
                std::memcpy(AOut, bytes, sizeof bytes);
            }
            for (; x < FWidth; ++x, AOut += 3) {
                const QRgb p = px[x];
                AOut[0] = std::uint8_t(p >> 16);
                AOut[1] = std::uint8_t(p >> 8);
                AOut[2] = std::uint8_t(p);
            }
        }
    }

    // Writes the filter byte and the filtered row to AOut; APrev and ACur
    // point at the padding in front of each row.
    void FilterRow(const std::uint8_t *APrev, const std::uint8_t *ACur, TWorkspace &ASpace,
                   std::uint8_t *AOut) const
    {
        const std::size_t n = FRowBytes;
        const std::uint8_t *left = ACur;
        const std::uint8_t *cur = ACur + FBpp;
        const std::uint8_t *upLeft = APrev;
        const std::uint8_t *up = APrev + FBpp;
        std::uint8_t *sub = ASpace.Candidates[FilterSub].data();
        std::uint8_t *upF = ASpace.Candidates[FilterUp].data();
        std::uint8_t *avg = ASpace.Candidates[FilterAverage].data();
        std::uint8_t *paeth = ASpace.Candidates[FilterPaeth].data();
        for (std::size_t i = 0; i < n; ++i) {
            const int a = left[i], b = up[i], c = upLeft[i];
            sub[i] = std::uint8_t(cur[i] - a);
            upF[i] = std::uint8_t(cur[i] - b);
            avg[i] = std::uint8_t(cur[i] - ((a + b) >> 1));
            const int pa = b > c ? b - c : c - b;
            const int pb = a > c ? a - c : c - a;
            const int pc0 = a + b - 2 * c;
            const int pc = pc0 < 0 ? -pc0 : pc0;
            const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            paeth[i] = std::uint8_t(cur[i] - pred);
        }
        const std::uint8_t *choices[5] = {cur, sub, upF, avg, paeth};
        int best = FilterNone;
        std::uint64_t bestSum = SignedSum(cur, n);
        for (int f = FilterSub; f <= FilterPaeth; ++f) {
            const std::uint64_t sum = SignedSum(choices[f], n);
            if (sum < bestSum) {
                bestSum = sum;
                best = f;
            }
        }
        AOut[0] = std::uint8_t(best);
        std::memcpy(AOut + 1, choices[best], n);
    }

    void EncodeStrip(std::size_t AIndex, TWorkspace &ASpace)
    {
        const int y0 = int(AIndex) * FStripRows;
        const int y1 = int(std::min<std::int64_t>(FHeight, std::int64_t{y0} + FStripRows));
        const bool last = y1 == FHeight;

        std::fill(ASpace.Previous.begin(), ASpace.Previous.end(), 0);
        std::fill(ASpace.Current.begin(), ASpace.Current.begin() + std::ptrdiff_t(FBpp), 0);
        if (y0 > 0)
            RawRow(y0 - 1, ASpace.Previous.data() + FBpp);
        std::uint8_t *out = ASpace.Filtered.data();
        for (int y = y0; y < y1; ++y) {
            RawRow(y, ASpace.Current.data() + FBpp);
            FilterRow(ASpace.Previous.data(), ASpace.Current.data(), ASpace, out);
            out += FRowBytes + 1;
            std::swap(ASpace.Previous, ASpace.Current);
        }

        TStrip &strip = FStrips[AIndex];
        strip.FilteredBytes = std::size_t(out - ASpace.Filtered.data());
        strip.Adler = isal_adler32(1, ASpace.Filtered.data(), strip.FilteredBytes);
        // A full flush ends the strip byte-aligned with no reference to what
        // came before it, so strips made apart join into one stream.
        strip.Deflated = Deflate(ASpace.Filtered.data(), strip.FilteredBytes, ASpace.LevelBuffer,
                                 last ? TStreamEnd::Last : TStreamEnd::FullFlush, IGZIP_DEFLATE);
    }

    const QImage &FPicture;
    const std::size_t FWidth;
    const int FHeight;
    const std::size_t FBpp;
    const std::size_t FRowBytes;
    const int FStripRows;
    std::vector<TStrip> FStrips;
};

// Writes chunks into a PNG sized beforehand; the CRC covers type and data.
class TChunkWriter
{
public:
    explicit TChunkWriter(std::uint8_t *AOut) : FOut(AOut) {}

    void Raw(const std::uint8_t *AData, std::size_t ALength)
    {
        std::memcpy(FOut, AData, ALength);
        FOut += ALength;
    }

    void Begin(const char *AType, std::size_t ALength)
    {
        if (ALength > KMaxChunkData)
            throw Exception(QStringLiteral("A PNG chunk is too large"));
        PutBE32(FOut, std::uint32_t(ALength));
        std::memcpy(FOut + 4, AType, 4);
        FCrc = crc32_gzip_refl(0, FOut + 4, 4);
        FOut += 8;
    }

    void Data(const std::uint8_t *AData, std::size_t ALength)
    {
        FCrc = crc32_gzip_refl(FCrc, AData, ALength);
        Raw(AData, ALength);
    }

    void End()
    {
        PutBE32(FOut, FCrc);
        FOut += 4;
    }

    std::uint8_t *Position() const { return FOut; }

private:
    std::uint8_t *FOut;
    std::uint32_t FCrc = 0;
};

// The zlib stream (header, strips, Adler-32) as a sequence of pieces, cut
// into IDAT chunks of KIdatBytes.
void WriteIdat(TChunkWriter &AWriter, const std::vector<TStrip> &AStrips, std::size_t AStreamBytes,
               std::uint32_t AAdler)
{
    std::uint8_t trailer[4];
    PutBE32(trailer, AAdler);
    struct TPiece
    {
        const std::uint8_t *Data;
        std::size_t Length;
    };
    std::vector<TPiece> pieces;
    pieces.reserve(AStrips.size() + 2);
    pieces.push_back({KZlibHeader, sizeof KZlibHeader});
    for (const TStrip &s : AStrips)
        pieces.push_back({s.Deflated.data(), s.Deflated.size()});
    pieces.push_back({trailer, sizeof trailer});

    std::size_t left = AStreamBytes;
    std::size_t piece = 0, offset = 0;
    while (left > 0) {
        std::size_t chunkLeft = std::min(left, KIdatBytes);
        AWriter.Begin("IDAT", chunkLeft);
        left -= chunkLeft;
        while (chunkLeft > 0) {
            const TPiece &p = pieces[piece];
            const std::size_t n = std::min(chunkLeft, p.Length - offset);
            AWriter.Data(p.Data + offset, n);
            chunkLeft -= n;
            offset += n;
            if (offset == p.Length) {
                ++piece;
                offset = 0;
            }
        }
        AWriter.End();
    }
}

bool AllOpaque(const QImage &APicture)
{
    const std::size_t w = std::size_t(APicture.width());
    for (int y = 0; y < APicture.height(); ++y) {
        const auto *px = reinterpret_cast<const QRgb *>(APicture.constScanLine(y));
        QRgb all = 0xFF000000u;
        for (std::size_t x = 0; x < w; ++x)
            all &= px[x];
        if ((all & 0xFF000000u) != 0xFF000000u)
            return false;
    }
    return true;
}

// A chunk that goes between IHDR and the first IDAT.
struct TAncillary
{
    const char *Type;
    TBytes Data;
};

// A profile name PNG accepts (1 to 79 printable characters, no leading,
// trailing or double spaces), taken from the colour space's description.
TBytes ProfileName(const QString &ADescription)
{
    std::string name;
    for (const QChar c : ADescription) {
        if (name.size() == 79)
            break;
        const char16_t u = c.unicode();
        if (u > u' ' && u < 127)
            name += char(u);
        else if (u == u' ' && !name.empty() && name.back() != ' ')
            name += ' ';
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.empty())
        name = "ICC profile";
    return TBytes(name.begin(), name.end());
}

// The iCCP data of ASpace: name, method 0, the zlib-compressed profile.
// Empty when there is no profile PNG can hold beside RGB pixels.
TBytes IccpData(const QColorSpace &ASpace)
{
    constexpr qsizetype KIccHeaderBytes = 132; // header and tag count
    const QByteArray icc = ASpace.iccProfile();
    if (icc.size() < KIccHeaderBytes || std::memcmp(icc.constData() + 16, "RGB ", 4) != 0)
        return {};
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(icc.constData());
    // Readers take the profile's length from its header; bytes past it are no part of it.
    const std::uint32_t length = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16)
                                 | (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    if (length < KIccHeaderBytes || length > std::uint64_t(icc.size()))
        return {};
    TBytes data = ProfileName(ASpace.description());
    data.push_back(0); // end of the name
    data.push_back(0); // deflate
    TBytes levelBuffer(ISAL_DEF_LVL3_DEFAULT);
    const TBytes profile = Deflate(bytes, length, levelBuffer, TStreamEnd::Last, IGZIP_ZLIB);
    data.insert(data.end(), profile.begin(), profile.end());
    return data;
}

// The picture's colour space (sRGB, else iCCP; never both) and density.
std::vector<TAncillary> AncillaryChunks(const QImage &APicture)
{
    std::vector<TAncillary> chunks;
    const QColorSpace space = APicture.colorSpace();
    if (space.isValid()) {
        if (space == QColorSpace(QColorSpace::SRgb))
            chunks.push_back({"sRGB", TBytes{0}}); // perceptual intent
        else if (TBytes iccp = IccpData(space); !iccp.empty())
            chunks.push_back({"iCCP", std::move(iccp)});
    }
    // Qt gives a picture read without a density the default of a new image
    // (the screen's, 96 dpi), and a density cannot be unset: that default
    // counts as none, so a cover without pHYs does not gain one. A cover
    // that states exactly the default loses a chunk that says nothing new.
    const QImage blank(1, 1, QImage::Format_ARGB32);
    const int x = APicture.dotsPerMeterX();
    const int y = APicture.dotsPerMeterY();
    if (x > 0 && y > 0 && (x != blank.dotsPerMeterX() || y != blank.dotsPerMeterY())) {
        TBytes phys(9);
        PutBE32(phys.data(), std::uint32_t(x));
        PutBE32(phys.data() + 4, std::uint32_t(y));
        phys[8] = 1; // per metre
        chunks.push_back({"pHYs", std::move(phys)});
    }
    return chunks;
}

TBytes EncodeArgb32(const QImage &APicture, int AStripRows, int AThreads)
{
    const bool alpha = !AllOpaque(APicture);
    const std::size_t bpp = alpha ? 4 : 3;
    int stripRows = AStripRows;
    if (stripRows <= 0) {
        const std::size_t rowBytes = CheckedAdd(CheckedMul(std::size_t(APicture.width()), bpp), std::size_t{1});
        stripRows = int(std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(TPngWriter::StripBytes) / rowBytes,
                                                                       std::size_t(APicture.height()))));
    }
    stripRows = std::min(stripRows, APicture.height());
    TEncoder encoder(APicture, alpha, stripRows);

    std::size_t threads = AThreads > 0 ? std::size_t(AThreads) : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min(threads, encoder.StripCount());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr firstError;
    std::mutex errorLock;
    auto work = [&] {
        try {
            encoder.Work(next, failed);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(errorLock);
            if (!firstError)
                firstError = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (...) {
            break; // fewer threads do the same work
        }
    }
    work();
    for (std::thread &t : pool)
        t.join();
    if (firstError)
        std::rethrow_exception(firstError);

    std::size_t streamBytes = sizeof KZlibHeader + 4;
    std::uint32_t adler = 1;
    for (const TStrip &s : encoder.Strips()) {
        streamBytes = CheckedAdd(streamBytes, s.Deflated.size());
        adler = AdlerCombine(adler, s.Adler, s.FilteredBytes);
    }
    const std::vector<TAncillary> ancillary = AncillaryChunks(APicture);
    // Signature, IHDR, the ancillary chunks, the IDAT run and IEND; 12 bytes
    // around each chunk's data.
    constexpr std::size_t KHeaderBytes = 13;
    const std::size_t idatChunks = (streamBytes + KIdatBytes - 1) / KIdatBytes;
    std::size_t total = CheckedAdd(CheckedAdd(streamBytes, CheckedMul(idatChunks, std::size_t{12})),
                                   sizeof KSignature + 12 + KHeaderBytes + 12);
    for (const TAncillary &chunk : ancillary)
        total = CheckedAdd(total, CheckedAdd(chunk.Data.size(), std::size_t{12}));
    TBytes png(total);
    TChunkWriter writer(png.data());
    writer.Raw(KSignature, sizeof KSignature);
    std::uint8_t header[KHeaderBytes];
    PutBE32(header, std::uint32_t(APicture.width()));
    PutBE32(header + 4, std::uint32_t(APicture.height()));
    header[8] = 8;               // bits per sample
    header[9] = alpha ? 6 : 2;   // RGBA or RGB
    header[10] = 0;              // deflate
    header[11] = 0;              // adaptive filtering
    header[12] = 0;              // no interlace
    writer.Begin("IHDR", sizeof header);
    writer.Data(header, sizeof header);
    writer.End();
    for (const TAncillary &chunk : ancillary) {
        writer.Begin(chunk.Type, chunk.Data.size());
        writer.Data(chunk.Data.data(), chunk.Data.size());
        writer.End();
    }
    WriteIdat(writer, encoder.Strips(), streamBytes, adler);
    writer.Begin("IEND", 0);
    writer.End();
    if (writer.Position() != png.data() + png.size())
        throw Exception(QStringLiteral("The PNG's size was miscounted"));
    return png;
}

} // namespace

TBytes TPngWriter::Encode(const QImage &APicture, int AStripRows, int AThreads)
{
    if (APicture.isNull())
        throw Exception(QStringLiteral("There is no picture to write"));
    if (APicture.format() != QImage::Format_ARGB32)
        throw Exception(QStringLiteral("The PNG writer takes 32-bit ARGB pictures only"));
    try {
        return EncodeArgb32(APicture, AStripRows, AThreads);
    } catch (const std::bad_alloc &) {
        throw Exception(QStringLiteral("Out of memory writing the PNG"));
    }
}
