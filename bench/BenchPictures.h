#pragma once

// Pictures, document content and Qt's PNG writer as the benchmarks share them.

#include "uCryptography.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <cmath>
#include <cstdint>

// Smooth colour fields with sensor-like noise: compresses about as a photo does.
inline QImage PhotoLike(int AWidth, int AHeight)
{
    QImage image(AWidth, AHeight, QImage::Format_ARGB32);
    QRandomGenerator rng(42);
    for (int y = 0; y < AHeight; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        const double fy = double(y) / AHeight;
        for (int x = 0; x < AWidth; ++x) {
            const double fx = double(x) / AWidth;
            const int n = int(rng.bounded(9u)) - 4;
            const int r = int(128 + 100 * std::sin(fx * 7 + fy * 3)) + n;
            const int g = int(128 + 90 * std::cos(fx * 5 - fy * 4)) + n / 2;
            const int b = int(120 + 80 * std::sin(fx * 11 * fy)) - n;
            row[x] = qRgba(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255), 255);
        }
    }
    return image;
}

// APicture through Qt's PNG writer at ACompression (QImageWriter::setCompression,
// 0-100 mapped to zlib levels 0-9), or Qt's default when it is negative.
// Empty when the writer fails.
inline QByteArray QtPng(const QImage &APicture, int ACompression)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (ACompression >= 0)
        writer.setCompression(ACompression);
    if (!writer.write(APicture))
        return {};
    return png;
}

// The payload's size once AText and AAttachments are sealed: salt, IV and
// tag, then the bundle padded to whole AES blocks.
inline std::int64_t SealedBytes(const QString &AText, const TAttachmentMap &AAttachments)
{
    const std::int64_t bundle = std::int64_t(TCryptoManager::BundleToZip(AText, AAttachments).size());
    return 68 + 16 * (bundle / 16 + 1);
}

// Random (incompressible) attachment bytes that seal to at most ACapacity.
inline TAttachmentMap FullCapacityContent(std::int64_t ACapacity)
{
    QRandomGenerator rng(1);
    std::int64_t size = ACapacity - 600;
    for (;;) {
        TBytes data(static_cast<std::size_t>(size));
        rng.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        TAttachmentMap map;
        map.insert(QStringLiteral("full.bin"), data);
        const std::int64_t payload = SealedBytes(QString(), map);
        if (payload <= ACapacity)
            return map;
        size -= payload - ACapacity;
    }
}
