// Module CPU8080: a placeholder table for the 8080 (registers, three modes,
// four mnemonics without encodings, one end-of-file operator).
#pragma once

#include "core/text.h"
#include "defs/cpu.h"

namespace kl {

inline constexpr TextView kMetaPath8080 = u"Meta.CPUs[\"8080\"]";

Truth Init8080(CPU& aCPU);

}  // namespace kl
