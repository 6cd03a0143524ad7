#pragma once

#include <cstdint>

class UniLogger;

// Writes the printed form of a core result mask at DEBUG: "Core result mask
// %08x%08x" (upper half first), then, when the mask is not 0, "Core result
// mask detail:" and one line "  - <name>" per set bit from bit 0 up, with
// "?" for a bit without a name (CoreResult::name).
void logCoreResultMask(UniLogger* logger, uint64_t mask);
