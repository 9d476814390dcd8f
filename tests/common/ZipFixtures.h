#pragma once

// ZIP archives written field by field, for shapes libzip does not write:
// shared by the tests and the benchmarks that build hostile containers.

#include "uBytes.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace fixtures {

// CRC-32 as ZIP and PNG use it.
inline std::uint32_t Crc32(const std::uint8_t *AData, std::size_t ASize)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < ASize; ++i) {
        crc ^= AData[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Archives written field by field, for shapes libzip does not write: a
// stored first entry "a.png" at offset 0, then central records and end
// records as each case needs.
class THandZip
{
public:
    explicit THandZip(const TBytes &AFirst) : FFirst(AFirst), FCrc(Crc32(AFirst.data(), AFirst.size()))
    {
        Put(0x04034b50, 4);
        Put(20, 2);
        Put(0, 2);
        Put(0, 2); // stored
        Put(0, 4);
        Put(FCrc, 4);
        Put(FFirst.size(), 4);
        Put(FFirst.size(), 4);
        Put(5, 2);
        Put(0, 2);
        Name("a.png");
        Out.insert(Out.end(), FFirst.begin(), FFirst.end());
    }

    // ACount central records, all of the first entry's data, the first one
    // named a.png; where they start.
    std::uint64_t Records(std::uint64_t ACount)
    {
        const std::uint64_t start = Size();
        for (std::uint64_t i = 0; i < ACount; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, i == 0 ? "a.png" : "%05llx", static_cast<unsigned long long>(i));
            Put(0x02014b50, 4);
            Put(45, 2);
            Put(20, 2);
            Put(0, 2);
            Put(0, 2);
            Put(0, 4);
            Put(FCrc, 4);
            Put(FFirst.size(), 4);
            Put(FFirst.size(), 4);
            Put(std::strlen(name), 2);
            Put(0, 6);  // extra field and comment lengths, first disk
            Put(0, 6);  // attributes
            Put(0, 4);  // the local header at offset 0
            Name(name);
        }
        return start;
    }

    // The end record; its entry counts keep the low 16 bits, as some writers do.
    void End(std::uint64_t AEntries, std::uint64_t ASize, std::uint64_t AOffset)
    {
        Put(0x06054b50, 4);
        Put(0, 4);
        Put(AEntries & 0xFFFF, 2);
        Put(AEntries & 0xFFFF, 2);
        Put(ASize, 4);
        Put(AOffset, 4);
        Put(0, 2);
    }

    // The ZIP64 end record, its locator and an end record of markers.
    void End64(std::uint64_t AEntries, std::uint64_t ASize, std::uint64_t AOffset)
    {
        const std::uint64_t record = Size();
        Put(0x06064b50, 4);
        Put(44, 8);
        Put(45, 2);
        Put(45, 2);
        Put(0, 8);
        Put(AEntries, 8);
        Put(AEntries, 8);
        Put(ASize, 8);
        Put(AOffset, 8);
        Put(0x07064b50, 4);
        Put(0, 4);
        Put(record, 8);
        Put(1, 4);
        End(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    }

    // ABytes of zeros that Out leaves out, for a writer to put back (as a
    // hole in a sparse file) after Out's first GapAt bytes; what follows
    // counts them in its offsets. One gap at most.
    void Gap(std::uint64_t ABytes)
    {
        GapAt = Out.size();
        GapBytes = ABytes;
    }

    std::uint64_t Size() const { return Out.size() + GapBytes; }
    TBytes Out;
    std::size_t GapAt = 0;
    std::uint64_t GapBytes = 0;

private:
    void Put(std::uint64_t AValue, int ABytes)
    {
        for (int i = 0; i < ABytes; ++i)
            Out.push_back(std::uint8_t(AValue >> (8 * i)));
    }
    void Name(const char *AName) { Out.insert(Out.end(), AName, AName + std::strlen(AName)); }

    TBytes FFirst;
    std::uint32_t FCrc;
};

} // namespace fixtures
