/*
 * Keeps the answer in a function-local static, initialised once even when threads race, so a
 * marker added after the first call has no effect until restart.
 */
#include "AppUtils/DebugMode.h"

#include "AppUtils/TrustedMarker.h"
#include "Platform/Console.h"
#include "Utils/ExeName.h"

namespace AppUtils {

bool IsDebugMode() {
    static const bool debugMode = [] {
        const bool marker = TrustedMarkerExists(Utils::ExeName::GetFolder() / "debug.mode");
        if (marker) Platform::OpenConsole();
        return marker;
    }();
    return debugMode;
}

}  // namespace AppUtils
