#pragma once

#include <cstdint>
#include <vector>

// The byte array every cryptographic operation, file content and payload uses.
// Move it rather than copy it when it holds key material.
using TBytes = std::vector<std::uint8_t>;
