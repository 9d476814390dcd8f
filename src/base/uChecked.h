#pragma once

#include "uExceptions.h"

#include <type_traits>

// Integer arithmetic that throws Exception instead of wrapping around. The
// result has the operands' common type; the check is on the exact result, so
// mixed signs and widths are safe.

namespace CheckedDetail {
template <typename R>
R Result(bool AOverflow, const R &AValue)
{
    if (AOverflow)
        throw Exception(QStringLiteral("Integer overflow"));
    return AValue;
}
} // namespace CheckedDetail

template <typename T, typename U>
std::common_type_t<T, U> CheckedAdd(T A, U B)
{
    std::common_type_t<T, U> r{};
    return CheckedDetail::Result(__builtin_add_overflow(A, B, &r), r);
}

template <typename T, typename U>
std::common_type_t<T, U> CheckedSub(T A, U B)
{
    std::common_type_t<T, U> r{};
    return CheckedDetail::Result(__builtin_sub_overflow(A, B, &r), r);
}

template <typename T, typename U>
std::common_type_t<T, U> CheckedMul(T A, U B)
{
    std::common_type_t<T, U> r{};
    return CheckedDetail::Result(__builtin_mul_overflow(A, B, &r), r);
}
