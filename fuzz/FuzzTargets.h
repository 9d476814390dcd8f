#pragma once

#include <cstddef>
#include <cstdint>

// One entry point per parser of outside input. Each takes arbitrary bytes and
// must either succeed or fail with the program's own error: never crash, hang
// or read out of bounds. Shared by the libFuzzer targets and the replay test.
namespace QmFuzz {

// A decrypted ZIP bundle, as UnbundleFromZip reads it.
int Bundle(const std::uint8_t *AData, std::size_t ASize);
// A ".qmr" container file.
int Container(const std::uint8_t *AData, std::size_t ASize);
// A picture file of any supported format.
int Picture(const std::uint8_t *AData, std::size_t ASize);
// A language file or "lang.ini".
int Ini(const std::uint8_t *AData, std::size_t ASize);
// Not a parser: the PNG writer on a small picture whose size, strip height,
// thread count and pixels come from the input; traps unless Qt's reader
// gives back every pixel.
int PngWriter(const std::uint8_t *AData, std::size_t ASize);

} // namespace QmFuzz
