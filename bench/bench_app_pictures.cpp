// Picture paths of the window on a 24-megapixel photo: the pixel copy (whole
// rows, band conversion, and a pixel-by-pixel loop for comparison), PNG
// decoding, and the container writer and reader. Prints milliseconds, best
// of several runs.

#include "uContainer.h"
#include "uPictureIO.h"

#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace
{
// Returns the fastest of ARuns calls in milliseconds, which discards runs slowed by other load.
// Callers pass 1 for the slow pixel loop and for the one-off builds.
double BestMs(const std::function<void()> &AWork, int ARuns = 3)
{
    double best = 1e300;
    for (int i = 0; i < ARuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        AWork();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

QImage Photo(int AWidth, int AHeight)
{
    QImage image(AWidth, AHeight, QImage::Format_ARGB32);
    // A linear congruential generator with a fixed seed. Its top two bits (state >> 30, 0 to 3)
    // add the noise to red.
    std::uint32_t state = 12345;
    for (int y = 0; y < AHeight; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < AWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            // Smooth colours with a little noise, like a photo.
            row[x] = qRgba((x / 24 + int(state >> 30)) & 0xFF, (y / 16) & 0xFF, ((x + y) / 32) & 0xFF, 255);
        }
    }
    return image;
}
} // namespace

int main(int argc, char **argv)
{
    // Set before the application object exists, so Qt picks the offscreen platform and needs no
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int w = 6000;
    const int h = 4000;
    const QImage photo = Photo(w, h);
    // An RGB32 source differs from the ARGB32 target, so this copy takes the band conversion path
    // instead of whole rows.
    const QImage rgb32 = photo.convertToFormat(QImage::Format_RGB32);
    QImage target(w, h, QImage::Format_ARGB32);

    // For example, 6000 × 4000 × 4 bytes is 96 MB.
    std::printf("picture %d x %d (%.0f MB as 32-bit pixels)\n", w, h, double(w) * h * 4 / 1e6);
    std::printf("copy, same format (rows)      %8.1f ms\n",
                BestMs([&] { TPictureIO::CopyBitmapPixelsFast(photo, target); }));
    std::printf("copy, RGB32 -> ARGB32 (bands) %8.1f ms\n",
                BestMs([&] { TPictureIO::CopyBitmapPixelsFast(rgb32, target); }));
    std::printf("copy, pixel by pixel          %8.1f ms\n", BestMs(
                                                                   [&] {
                                                                       // A reference loop through pixel and setPixel, run
                                                                       // only once because it is the slowest.
                                                                       for (int y = 0; y < h; ++y)
                                                                           for (int x = 0; x < w; ++x)
                                                                               target.setPixel(x, y, rgb32.pixel(x, y));
                                                                   },
                                                                   1));

    TBytes png;
    // The encoded PNG is kept as the input for the decode timing, so it is encoded only once.
    std::printf("PNG encode                    %8.1f ms\n", BestMs([&] { png = TPictureIO::EncodePng(photo); }, 1));
    std::printf("PNG decode                    %8.1f ms  (%.1f MB file)\n",
                BestMs([&] { (void)TPictureIO::Decode(png); }), double(png.size()) / 1e6);
    TBytes container;
    // The container is built once, and its bytes are what Read parses; the (void) casts discard
    // the decoded results.
    std::printf("container build               %8.1f ms\n",
                BestMs([&] { container = TContainerFile::Build(photo, QStringLiteral("photo.png")); }, 1));
    std::printf("container read                %8.1f ms  (%.1f MB file)\n",
                BestMs([&] { (void)TContainerFile::Read(container); }), double(container.size()) / 1e6);
    return 0;
}
