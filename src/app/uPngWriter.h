#pragma once

#include "uBytes.h"

#include <QImage>

// A PNG encoder that filters and deflates on all cores. Rows are filtered as
// libpng does by default (per row, the filter whose output has the smallest
// sum of absolute values); the rows are cut into strips of a fixed number of
// rows, each strip deflated on its own (ISA-L igzip) and ended with a full
// flush, and the strips joined into one zlib stream. The bytes depend only on
// the picture and the strip height, never on the number of threads.
class TPngWriter
{
public:
    // igzip's level: its best ratio, still several times faster than zlib's
    // fastest levels.
    static constexpr int DeflateLevel = 3;
    // Filtered bytes per strip when the caller leaves the height to us.
    static constexpr int StripBytes = 1 << 20;

    // The PNG of APicture, which must be Format_ARGB32 (not premultiplied):
    // 8-bit RGB when every pixel is opaque, else 8-bit RGBA, so every bit of
    // every pixel comes back. The colour space goes along as sRGB, or else
    // as iCCP when it has an RGB ICC profile; the density as pHYs unless it
    // is Qt's default for a new image, which is what a file without one
    // reads as. AStripRows = 0 picks the height from StripBytes; AThreads = 0
    // uses every core. Throws Exception on a null picture, another format,
    // sizes beyond the format's limits, or when memory runs out.
    static TBytes Encode(const QImage &APicture, int AStripRows = 0, int AThreads = 0);
};
