#pragma once

#include "uBytes.h"

#include <cstdint>

// Byte-order converters of the cipher family. Inline: the AES engine calls
// them for every block.
class TConverters
{
public:
    TConverters() = delete;

    // The four bytes from a_in[a_index] on, the first byte least significant,
    // on hosts of either byte order.
    static inline std::uint32_t ReadBytesAsUInt32LE(const std::uint8_t *a_in, std::int32_t a_index)
    {
        const std::uint8_t *p = a_in + a_index;
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }

    // Writes a_value to a_out[a_index] on, least significant byte first.
    static inline void ReadUInt32AsBytesLE(std::uint32_t a_value, std::uint8_t *a_out, std::int32_t a_index)
    {
        std::uint8_t *p = a_out + a_index;
        p[0] = std::uint8_t(a_value);
        p[1] = std::uint8_t(a_value >> 8);
        p[2] = std::uint8_t(a_value >> 16);
        p[3] = std::uint8_t(a_value >> 24);
    }
};

class TArrayUtils
{
public:
    TArrayUtils() = delete;

    // A new array of to - from bytes holding data[from .. to - 1]; positions
    // outside data (beyond its end, or before 0) are zero. to < from raises
    // EArgumentCryptoLibException.
    static TBytes CopyOfRange(const TBytes &data, std::int32_t from, std::int32_t to);

    // Sets buf[from .. to - 1] to filler in place; positions outside buf are
    // skipped, so an empty array is left alone.
    static void Fill(TBytes &buf, std::int32_t from, std::int32_t to, std::uint8_t filler);

    // Zeroes every byte of buf in place (length kept) in a way the optimiser
    // cannot drop: the family's wipe.
    static void ZeroFill(TBytes &buf);
};
