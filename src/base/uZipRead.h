#pragma once

#include "uBytes.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>

// Everything an in-memory archive source holds, typically what zip_close
// wrote into it. Throws Exception with libzip's message on failure.
TBytes ReadWholeSource(zip_source_t *ASource);

// Whether libzip may open the archive AData without building a central
// directory larger than AMaxEntries entries, judged from the end records
// alone: libzip looks for one in the last 64 KiB and reads the directory of
// every one it finds (the ZIP64 record and its locator included). False when
// no end record has a directory that lies in the file before it, or when one
// whose entries libzip allocates lists more than AMaxEntries entries, lists
// entries where no directory record starts, or holds more directory records
// than AMaxEntries (a count kept modulo 65536 may hide them). Allocates
// nothing.
bool ZipDirectoryPlausible(const std::uint8_t *AData, std::size_t ASize, std::uint64_t AMaxEntries);

// Little-endian fields of ZIP records; the caller checks the bounds.
inline std::uint16_t LoadLE16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

inline std::uint32_t LoadLE32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

inline std::uint64_t LoadLE64(const std::uint8_t *p)
{
    return std::uint64_t(LoadLE32(p)) | (std::uint64_t(LoadLE32(p + 4)) << 32);
}
