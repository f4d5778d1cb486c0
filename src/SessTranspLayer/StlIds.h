#pragma once

#include <cstdint>

namespace SessTranspLayer {

// Random identifiers from one process-wide generator (seeded with the tick count at first
// use), drawn under one process-wide lock. Neither is ever 0.
std::uint32_t GenerateSessionId();
std::uint64_t GenerateSrcId();

}  // namespace SessTranspLayer
