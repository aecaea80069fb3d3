// ParseField: the statement field being read. Name recognition takes its
// search order from it.
#pragma once

#include <cstdint>

namespace kl {

inline constexpr std::int32_t FieldLineNumber = 1;
inline constexpr std::int32_t FieldLabel = 2;
inline constexpr std::int32_t FieldOperation = 3;
inline constexpr std::int32_t FieldParameter = 4;
inline constexpr std::int32_t FieldScope = 5;
inline constexpr std::int32_t FieldComment = 6;
inline constexpr std::int32_t FieldMultiOp = 7;

}  // namespace kl
