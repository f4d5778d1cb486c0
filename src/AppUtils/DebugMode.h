#pragma once

namespace AppUtils {

// True when an entry named "debug.mode" (file or folder) exists next to the executable.
// The first call decides; later calls return the cached answer.
bool IsDebugMode();

}  // namespace AppUtils
