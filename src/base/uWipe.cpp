/*
 * Zeroes a byte array's contents, then frees its storage.
 */
#include "uWipe.h"

#include <string.h>

void WipeBytes(TBytes &B)
{
    if (!B.empty())
        explicit_bzero(B.data(), B.size());
    // Swapping with an empty vector releases the capacity, which clear() keeps.
    TBytes().swap(B);
}
