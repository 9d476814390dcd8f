/*
 * Copies, fills and wipes byte arrays. The copy and the fill clip the requested range to the
 * array's bounds and either zero-fill or skip the rest. The wipe goes through OPENSSL_cleanse so
 * the clearing is not optimised away.
 */
#include "uArrayUtils.h"

#include "uCryptoLibExceptions.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

TBytes TArrayUtils::CopyOfRange(const TBytes &data, std::int32_t from, std::int32_t to)
{
    // The difference is taken in 64 bits so that extreme from and to values cannot overflow before
    // the sign test.
    const std::int64_t newLength = std::int64_t(to) - from;
    if (newLength < 0)
        throw EArgumentCryptoLibException(
            QString::fromLatin1(CryptoLibMessages::InvalidRange).arg(from).arg(to));

    TBytes result(static_cast<std::size_t>(newLength), 0);
    // Only the part of [from, to) that lies inside data is copied.
    const std::int64_t size = std::int64_t(data.size());
    const std::int64_t first = std::max<std::int64_t>(from, 0);
    // Example: data of 4 bytes with from 2 and to 6 gives a 4-byte result; data[2..3] lands in
    // result[0..1] and result[2..3] stay zero.
    const std::int64_t last = std::min<std::int64_t>(to, size);
    if (first < last)
        std::memcpy(result.data() + (first - from), data.data() + first, static_cast<std::size_t>(last - first));
    return result;
}

void TArrayUtils::Fill(TBytes &buf, std::int32_t from, std::int32_t to, std::uint8_t filler)
{
    const std::int64_t first = std::max<std::int64_t>(from, 0);
    const std::int64_t last = std::min<std::int64_t>(to, std::int64_t(buf.size()));
    if (first < last)
        std::memset(buf.data() + first, filler, static_cast<std::size_t>(last - first));
}

void TArrayUtils::ZeroFill(TBytes &buf)
{
    if (!buf.empty())
        OPENSSL_cleanse(buf.data(), buf.size());
}
