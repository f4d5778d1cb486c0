#pragma once

// The transport the client side of the bridge is configured for. Configured by name
// ("SharedMemory", "Tcp"); the configuration's conversions take the names from the
// enumerators themselves.

#include <cstdint>

namespace VelorinVdi::Common {

enum class ClientTransportType : std::int32_t { SharedMemory = 0, Tcp = 1 };

}  // namespace VelorinVdi::Common
