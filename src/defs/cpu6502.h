// Module CPU6502: the table builder of the documented NMOS 6502 (registers,
// addressing-mode patterns, mnemonics with their opcode patterns, opcode byte
// templates) and the 6502 syntax added to its Default flavor.
#pragma once

#include "core/text.h"
#include "defs/cpu.h"

namespace kl {

// Defining location of every 6502 row (tables and flavor additions).
inline constexpr TextView kMetaPath6502 = u"Meta.CPUs[\"6502\"]";

// Fills aCPU; True when the tables and the flavor additions are all made.
Truth Init6502(CPU& aCPU);

}  // namespace kl
