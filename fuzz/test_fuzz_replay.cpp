// Replays every fuzz target over seeds made here and a fixed set of mutations
// of them (bit flips, overwritten bytes, cuts, repeats), plus the files kept
// in fuzz/corpus/<target>/. Under the sanitizers this is a small, repeatable
// fuzz run on every build. For every target but the picture decoders, no
// input may make the resident memory grow by more than a bound far above what
// any of them really holds.

#include "FuzzTargets.h"
#include "ResidentMemory.h"

#include "uContainer.h"
#include "uCryptography.h"
#include "uPictureIO.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QImageWriter>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using TTarget = std::function<int(const std::uint8_t *, std::size_t)>;

// The inputs are small; a parser that follows the sizes an input claims
// instead of the data it holds goes far beyond this.
constexpr long MaxGrowthKiB = 64 * 1024;

// Runs one input and fails when the peak resident size grew too much on the way.
void RunMeasured(const TTarget &ATarget, const std::uint8_t *AData, std::size_t ASize, const std::string &AWhat,
                 bool AMeasure)
{
    if (!AMeasure) {
        ATarget(AData, ASize);
        return;
    }
    const long growth = PeakGrowthKiB([&] { ATarget(AData, ASize); });
    if (growth >= 0) {
        EXPECT_LE(growth, MaxGrowthKiB) << AWhat << " (" << ASize << " bytes)";
    }
}

TBytes Mutate(const TBytes &ASeed, QRandomGenerator &ARng)
{
    TBytes data = ASeed;
    const int edits = 1 + int(ARng.bounded(4));
    for (int e = 0; e < edits; ++e) {
        const std::size_t size = data.size();
        switch (ARng.bounded(6)) {
        case 0: // flip one bit
            if (size)
                data[ARng.bounded(quint32(size))] ^= std::uint8_t(1u << ARng.bounded(8));
            break;
        case 1: // overwrite a byte with an edge value
            if (size) {
                static const std::uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
                data[ARng.bounded(quint32(size))] = edges[ARng.bounded(5)];
            }
            break;
        case 2: // cut the tail
            if (size)
                data.resize(ARng.bounded(quint32(size)));
            break;
        case 3: // repeat a slice
            if (size) {
                const std::size_t from = ARng.bounded(quint32(size));
                const std::size_t len = std::min<std::size_t>(size - from, 1 + ARng.bounded(64));
                const TBytes slice(data.begin() + std::ptrdiff_t(from), data.begin() + std::ptrdiff_t(from + len));
                data.insert(data.begin() + std::ptrdiff_t(ARng.bounded(quint32(size))), slice.begin(), slice.end());
            }
            break;
        case 4: // a 32-bit field set to a large value (sizes, offsets, counts)
            if (size >= 4) {
                const std::size_t at = ARng.bounded(quint32(size - 3));
                const std::uint32_t v = ARng.bounded(2) ? 0xFFFFFFFFu : 0x7FFFFFF0u;
                for (int b = 0; b < 4; ++b)
                    data[at + std::size_t(b)] = std::uint8_t(v >> (8 * b));
            }
            break;
        default: // drop a slice
            if (size) {
                const std::size_t from = ARng.bounded(quint32(size));
                const std::size_t len = std::min<std::size_t>(size - from, 1 + ARng.bounded(32));
                data.erase(data.begin() + std::ptrdiff_t(from), data.begin() + std::ptrdiff_t(from + len));
            }
            break;
        }
    }
    return data;
}

void Replay(const char *AName, const TTarget &ATarget, const std::vector<TBytes> &ASeeds, int AMutations,
            bool AMeasureMemory)
{
    for (std::size_t n = 0; n < ASeeds.size(); ++n)
        RunMeasured(ATarget, ASeeds[n].data(), ASeeds[n].size(), "seed " + std::to_string(n), AMeasureMemory);
    QRandomGenerator rng(0x5eed);
    for (int n = 0; n < AMutations; ++n) {
        const TBytes data = Mutate(ASeeds[std::size_t(n) % ASeeds.size()], rng);
        RunMeasured(ATarget, data.data(), data.size(), "mutation " + std::to_string(n), AMeasureMemory);
    }
    QDirIterator it(QStringLiteral(QM_SOURCE_DIR "/fuzz/corpus/") + QString::fromLatin1(AName), QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        RunMeasured(ATarget, reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()),
                    file.fileName().toStdString(), AMeasureMemory);
    }
}

QImage Picture(int AWidth, int AHeight)
{
    QImage picture(AWidth, AHeight, QImage::Format_ARGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            picture.setPixel(x, y, rng.generate());
    return picture;
}

TBytes Encoded(const QImage &APicture, const char *AFormat)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, AFormat);
    EXPECT_TRUE(writer.write(APicture)) << AFormat;
    return TBytes(bytes.begin(), bytes.end());
}

TBytes Utf8(const char *AText)
{
    return TBytes(AText, AText + std::strlen(AText));
}

} // namespace

TEST(FuzzReplay, Bundle)
{
    TAttachmentMap attachments;
    attachments.insert(QStringLiteral("a.bin"), TBytes(300, 0x41));
    attachments.insert(QStringLiteral("ü.txt"), Utf8("hello"));
    const std::vector<TBytes> seeds = {
        TCryptoManager::BundleToZip(QStringLiteral("secret text"), attachments),
        TCryptoManager::BundleToZip(QString(), attachments),
        TCryptoManager::BundleToZip(QStringLiteral("only text"), {}),
    };
    Replay("bundle", QmFuzz::Bundle, seeds, 3000, true);
}

TEST(FuzzReplay, Container)
{
    const QImage picture = Picture(24, 16);
    const std::vector<TBytes> seeds = {
        TContainerFile::Build(picture, QStringLiteral("photo.png")),
    };
    Replay("container", QmFuzz::Container, seeds, 1500, true);
}

TEST(FuzzReplay, Picture)
{
    const QImage picture = Picture(12, 9);
    std::vector<TBytes> seeds = {Encoded(picture, "png"), Encoded(picture, "bmp"),
                                 Encoded(picture.convertToFormat(QImage::Format_RGB32), "jpg")};
    if (QImageWriter::supportedImageFormats().contains("tiff"))
        seeds.push_back(Encoded(picture, "tiff"));
    // A picture header may declare far more pixels than the file holds; the
    // decoders allocate for the declared size, so no memory bound here.
    Replay("picture", QmFuzz::Picture, seeds, 2000, false);
}

TEST(FuzzReplay, Ini)
{
    const std::vector<TBytes> seeds = {
        Utf8("\xEF\xBB\xBF[default]\nlanguage='NL'\n\n"),
        Utf8("; comment\n[uMain]\nstrbtnOpen=Open\n bare key \nstrBestand='File - '\n[UMAIN]\nx=y\n[Messages]\nk=v=w\n"),
    };
    Replay("ini", QmFuzz::Ini, seeds, 3000, true);
}

TEST(FuzzReplay, PngWriter)
{
    std::vector<TBytes> seeds = {
        {0, 0, 0},                        // 1 x 1, transparent black
        {0, 0, 0x80, 0x12, 0x34, 0x56},   // 1 x 1 opaque
        {47, 0, 0x31},                    // one row, one row per strip
        {0, 47, 0x25},                    // one column
        {3 * 48 + 9, 2 * 48 + 5, 0x80},   // Display P3, a density of its own
    };
    TBytes noisy = {40, 33, 0x17};        // several strips of 7 rows, 2 threads
    QRandomGenerator rng(11);
    for (int i = 0; i < 700; ++i)
        noisy.push_back(std::uint8_t(rng.generate()));
    seeds.push_back(noisy);
    Replay("pngwriter", QmFuzz::PngWriter, seeds, 400, true);
}
