#include "AppUtils/DebugMode.h"

#include <filesystem>
#include <system_error>

#include "Platform/Console.h"
#include "Utils/ExeName.h"

namespace AppUtils {

bool IsDebugMode() {
    static const bool debugMode = [] {
        std::error_code ec;
        const bool marker = std::filesystem::exists(Utils::ExeName::GetFolder() / "debug.mode", ec);
        if (marker) Platform::OpenConsole();
        return marker;
    }();
    return debugMode;
}

}  // namespace AppUtils
