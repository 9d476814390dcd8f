/*
 * libFuzzer entry point that hands every input to the PNG writer target.
 */
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *AData, std::size_t ASize)
{
    return QmFuzz::PngWriter(AData, ASize);
}
