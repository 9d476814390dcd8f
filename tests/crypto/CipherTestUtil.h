/*
 * Gives the cipher tests hex conversion in both directions, seeded random bytes and a check that
 * an exception matches exactly. Hex turns published vector strings into TBytes and ToHex turns
 * results back into lowercase text, so a computed block compares directly with the string it
 * should equal.
 */
#pragma once

// Helpers shared by the cipher-family tests.

#include "uBytes.h"
#include "uCryptoLibExceptions.h"

#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <typeinfo>

// Reads two characters per byte, high nibble first, and expects only hex digits; a trailing odd
// character is dropped, so "abc" gives the single byte 0xab.
inline TBytes Hex(std::string_view s)
{
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9')
            return std::uint8_t(c - '0');
        if (c >= 'a' && c <= 'f')
            return std::uint8_t(c - 'a' + 10);
        return std::uint8_t(c - 'A' + 10);
    };
    TBytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(std::uint8_t((nibble(s[i]) << 4) | nibble(s[i + 1])));
    return out;
}

inline TBytes RandomBytes(std::mt19937 &rng, std::size_t n)
{
    TBytes out(n);
    for (auto &b : out)
        b = std::uint8_t(rng());
    return out;
}

// A given seed always yields the same bytes, because std::mt19937 is deterministic; each byte
// keeps the low 8 bits of one draw.
inline TBytes RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    return RandomBytes(rng, n);
}

// Runs f and checks that it raises exactly the exception class E (not a
// relative) with exactly the given message.
template <typename E, typename F>
::testing::AssertionResult RaisesWith(F &&f, const QString &message)
{
    try {
        f();
    } catch (const ECryptoLibException &e) {
        if (typeid(e) != typeid(E))
            return ::testing::AssertionFailure() << "raised " << typeid(e).name() << ": " << e.what();
        if (e.Message() != message)
            return ::testing::AssertionFailure() << "message \"" << e.what() << "\"";
        return ::testing::AssertionSuccess();
    } catch (const std::exception &e) {
        return ::testing::AssertionFailure() << "raised a foreign exception: " << e.what();
    }
    return ::testing::AssertionFailure() << "nothing raised";
}

inline std::string ToHex(const TBytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (auto v : b) {
        // Writes the high nibble first in lowercase, the same form the vector strings use.
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}
