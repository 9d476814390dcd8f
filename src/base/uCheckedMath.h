#pragma once

#include "uExceptions.h"

#include <QString>

// Arithmetic on sizes and counts that come from outside: throws Exception
// instead of wrapping.
template <typename T>
T CheckedAdd(T A, T B)
{
    T r;
    if (__builtin_add_overflow(A, B, &r))
        throw Exception(QStringLiteral("Size overflow"));
    return r;
}

template <typename T>
T CheckedSub(T A, T B)
{
    T r;
    if (__builtin_sub_overflow(A, B, &r))
        throw Exception(QStringLiteral("Size overflow"));
    return r;
}

template <typename T>
T CheckedMul(T A, T B)
{
    T r;
    if (__builtin_mul_overflow(A, B, &r))
        throw Exception(QStringLiteral("Size overflow"));
    return r;
}
