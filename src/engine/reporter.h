// ReportMsg (module KL_Utility): the one channel for diagnostics about the
// source. Grades a message by level against the run state's thresholds and
// appends two lines (the message and its location) to the information box.
#pragma once

#include <cstdint>

#include "core/text.h"

namespace kl {

void ReportMsg(const Text& msg, std::int32_t level, const Text& seeAlso = Text());

}  // namespace kl
