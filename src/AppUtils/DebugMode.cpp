#include "AppUtils/DebugMode.h"

#include <filesystem>
#include <system_error>

#include "Utils/ExeName.h"

namespace AppUtils {

bool IsDebugMode() {
    static const bool debugMode = [] {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::path(Utils::ExeName::GetDir()) / "debug.mode", ec);
    }();
    return debugMode;
}

}  // namespace AppUtils
