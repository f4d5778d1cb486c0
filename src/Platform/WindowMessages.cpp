/*
 * Looks up message names in a map built once from the list, and formats a message with its two
 * parameters.
 */
#include "Platform/WindowMessages.h"

#include <fmt/format.h>

namespace Win32 {

const WindowMessageMap& WindowMessageNames() {
    // A function-local static: concurrent first callers wait for the one construction.
    static const WindowMessageMap names = [] {
        WindowMessageMap map;
        // emplace leaves an existing key alone, which keeps the first name of a shared code. The
        // map stores just the pointers, so the list's texts must outlive it.
        for (const WindowMessageNamePair& pair : WindowMessageList()) map.emplace(pair.m_code, pair.m_name);
        return map;
    }();
    return names;
}

const char* WindowMessageName(std::uint32_t code) {
    const WindowMessageMap& names = WindowMessageNames();
    const auto found = names.find(code);
    return found == names.end() ? nullptr : found->second;
}

// Code 18 with zero parameters gives "type 'WM_QUIT', wParam 0, lParam 0".
std::string WindowMessageToString(std::uint32_t code, std::uint64_t wParam, std::int64_t lParam) {
    const char* name = WindowMessageName(code);
    const std::string type = name != nullptr ? std::string(name) : fmt::format("unknown ({})", code);
    return fmt::format("type '{}', wParam {}, lParam {}", type, wParam, lParam);
}

}  // namespace Win32
