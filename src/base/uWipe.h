#pragma once

#include "uBytes.h"

#include <array>
#include <cstddef>

// Zeroes B's bytes in a way the compiler cannot drop, then empties it and
// gives its memory back.
void WipeBytes(TBytes &B);

// Wipes the byte arrays it watches when it goes out of scope, on every path.
// Allocates nothing, so setting it up cannot fail.
class TWipeGuard
{
public:
    template <typename... TArrays>
    explicit TWipeGuard(TArrays *...AArrays) : FArrays{AArrays...}, FCount(sizeof...(AArrays))
    {
        static_assert(sizeof...(AArrays) <= 4, "up to four arrays");
    }
    ~TWipeGuard()
    {
        for (std::size_t i = 0; i < FCount; ++i)
            WipeBytes(*FArrays[i]);
    }
    TWipeGuard(const TWipeGuard &) = delete;
    TWipeGuard &operator=(const TWipeGuard &) = delete;

private:
    std::array<TBytes *, 4> FArrays;
    std::size_t FCount;
};
