#pragma once

namespace AppUtils {

// True when an entry named "debug.mode" (file or folder) exists next to the executable
// and can be trusted (AppUtils/TrustedMarker.h). The first call decides and, in debug
// mode, opens the console; later calls return the cached answer.
bool IsDebugMode();

}  // namespace AppUtils
