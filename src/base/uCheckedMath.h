#pragma once

#include "uExceptions.h"

#include <QString>

#include <type_traits>

// Arithmetic on sizes and counts that come from outside: throws Exception
// instead of wrapping. The first operand's type is the result's; the second
// converts to it.

[[noreturn]] inline void ThrowSizeOverflow()
{
    throw Exception(QStringLiteral("Size overflow"));
}

template <typename T>
T CheckedAdd(T A, std::type_identity_t<T> B)
{
    T r;
    return __builtin_add_overflow(A, B, &r) ? (ThrowSizeOverflow(), r) : r;
}

template <typename T>
T CheckedSub(T A, std::type_identity_t<T> B)
{
    T r;
    return __builtin_sub_overflow(A, B, &r) ? (ThrowSizeOverflow(), r) : r;
}

template <typename T>
T CheckedMul(T A, std::type_identity_t<T> B)
{
    T r;
    return __builtin_mul_overflow(A, B, &r) ? (ThrowSizeOverflow(), r) : r;
}
