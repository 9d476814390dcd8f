// The program's PNG writer beside Qt's, on the same photo-like picture in the
// same run: time (median of several runs) and size; then the ".qmr" build
// beside the PNG encode it contains.
//
//   bench_app_png [width height [runs]]

#include "BenchPictures.h"
#include "uContainer.h"
#include "uPictureIO.h"
#include "uPngWriter.h"

#include <QGuiApplication>
#include <QImageReader>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Each field comes from a different run. Ms is the median time of the runs, and Bytes is the size
// that the last run returned.
struct TResult
{
    double Ms = 0;
    std::size_t Bytes = 0;
};

// Runs AWork ARuns times and times each call. It sorts the times and takes the one at index
// size/2, so for 5 runs that is the third smallest, and for 4 runs index 2 (the upper of the two
// middle times). ARuns must be at least 1, or there is no time to pick.
TResult Median(int ARuns, const std::function<std::size_t()> &AWork)
{
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int i = 0; i < ARuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        bytes = AWork();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], bytes};
}

std::size_t QtPngBytes(const QImage &APicture, int ACompression)
{
    // A failed Qt encode aborts the program at once. Returning 0 bytes instead would quietly skew
    // every size ratio taken against it.
    const QByteArray png = QtPng(APicture, ACompression);
    if (png.isEmpty())
        std::abort();
    return std::size_t(png.size());
}

bool DecodesTo(const TBytes &APng, const QImage &APicture)
{
    // Qt decodes the bytes to ARGB32 and compares them row by row. Only width * 4 bytes of each
    // row are compared, so padding at the end of a scan line is ignored. APicture must therefore
    // hold four-byte pixels in the same layout for the rows to match.
    QImage back = QImage::fromData(APng.data(), int(APng.size()), "png").convertToFormat(QImage::Format_ARGB32);
    if (back.size() != APicture.size())
        return false;
    for (int y = 0; y < back.height(); ++y)
        if (std::memcmp(back.constScanLine(y), APicture.constScanLine(y), std::size_t(back.width()) * 4) != 0)
            return false;
    return true;
}

void Row(const char *AName, const TResult &AResult, const TResult &AToday)
{
    // Both ratios divide by the baseline row. For example, 200 ms against a baseline of 800 ms
    // prints "time x0.25". The baseline row itself always prints x1.00 and x1.000.
    std::printf("  %-40s %8.1f ms  %7.2f MB   time x%.2f  size x%.3f\n", AName, AResult.Ms, AResult.Bytes / 1e6,
                AResult.Ms / AToday.Ms, double(AResult.Bytes) / double(AToday.Bytes));
}

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform is set before QGuiApplication is built, so the benchmark runs without
    // a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A limit of 0 lifts Qt's reader allocation cap, so DecodesTo can read back a large picture.
    QImageReader::setAllocationLimit(0);
    // Width and height are taken only when both are given; otherwise the size is 4000 x 3000.
    const int width = argc >= 3 ? std::atoi(argv[1]) : 4000;
    const int height = argc >= 3 ? std::atoi(argv[2]) : 3000;
    // The run count is clamped to at least 1, which Median needs.
    const int runs = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 5;
    const QImage photo = PhotoLike(width, height);
    std::printf("picture %d x %d, opaque photo-like; %u cores; median of %d runs (Qt default: of %d)\n", width,
                height, std::thread::hardware_concurrency(), runs, std::max(1, runs / 2));

    // Keeps the last encode of the program's writer so DecodesTo can check it after timing.
    TBytes ours;
    // The setCompression(30) figures are the baseline that every row's ratios are taken against.
    const TResult today = Median(runs, [&] { return QtPngBytes(photo, 30); });
    const TResult mine = Median(runs, [&] {
        ours = TPictureIO::EncodePng(photo);
        return ours.size();
    });
    const TResult mineOne = Median(runs, [&] { return TPngWriter::Encode(photo, 0, 1).size(); });
    // The Qt default encode gets half the runs, but never fewer than one.
    const TResult qtDefault = Median(std::max(1, runs / 2), [&] { return QtPngBytes(photo, -1); });

    std::printf("\nPNG encode (ratios to Qt setCompression(30), the previous writer)\n");
    Row("Qt QImageWriter setCompression(30)", today, today);
    Row("Qt QImageWriter default (zlib 6)", qtDefault, today);
    Row("ours, igzip level 3, all cores", mine, today);
    Row("ours, igzip level 3, one thread", mineOne, today);
    // The goal needs both conditions: at most a quarter of the baseline time and no more bytes
    // than the baseline.
    std::printf("  goal: time <= 0.25 x, size <= 1.0 x: %s; Qt reads ours back %s\n",
                mine.Ms <= 0.25 * today.Ms && mine.Bytes <= today.Bytes ? "met" : "NOT MET",
                DecodesTo(ours, photo) ? "pixel for pixel" : "WITH DIFFERENCES");

    // The build and the encode alone, run by turns so that both see the same load.
    std::vector<double> buildMs, encodeMs;
    // The build size is taken from the last build; each build encodes the same picture.
    std::size_t containerBytes = 0;
    for (int i = 0; i < runs; ++i) {
        // Each Median(1) times a single call. The encode and the build alternate inside one loop,
        // so any load change over time hits both about equally.
        encodeMs.push_back(Median(1, [&] { return TPictureIO::EncodePng(photo).size(); }).Ms);
        const TResult build =
            Median(1, [&] { return TContainerFile::Build(photo, QStringLiteral("photo.png")).size(); });
        buildMs.push_back(build.Ms);
        containerBytes = build.Bytes;
    }
    std::sort(buildMs.begin(), buildMs.end());
    std::sort(encodeMs.begin(), encodeMs.end());
    // Takes the same middle index as Median: the upper middle value when the run count is even.
    const double build = buildMs[buildMs.size() / 2], encode = encodeMs[encodeMs.size() / 2];
    std::printf("\n.qmr build (PNG encode + ZIP entry), runs taken by turns with the encode alone\n");
    std::printf("  %-40s %8.1f ms  %7.2f MB\n", "TContainerFile::Build", build, containerBytes / 1e6);
    // The difference of the two medians is the build's cost beyond the PNG encode, such as the ZIP
    // entry.
    std::printf("  %-40s %8.1f ms  (the build costs %.1f ms more)\n", "TPictureIO::EncodePng alone", encode,
                build - encode);
    return 0;
}
