#pragma once

#include <cstdint>

namespace AppVdi::Client {

// What the media-process launcher reports to its owner.
enum class ProcessState : std::int32_t { NotRunning = 0, Starting = 1, Running = 2 };

}  // namespace AppVdi::Client
