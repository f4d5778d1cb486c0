#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace Win32 {

// Symbolic names of window-message codes, so that a message a thread receives can be shown
// by name ("WM_QUIT" rather than 18).

struct WindowMessageNamePair {
    std::uint32_t m_code;
    const char* m_name;
};

// The source list: ascending codes; names that share a code stand together, the one to
// show first.
std::span<const WindowMessageNamePair> WindowMessageList();

using WindowMessageMap = std::map<std::uint32_t, const char*>;

// Code -> name, built from the list on first use (the first name of a shared code wins)
// and never changed afterwards; lives until the process ends.
const WindowMessageMap& WindowMessageNames();

// The code's name, or null when it has none.
const char* WindowMessageName(std::uint32_t code);

// "type '<name>', wParam <w>, lParam <l>"; a code without a name shows as "unknown (<code>)"
// in decimal.
std::string WindowMessageToString(std::uint32_t code, std::uint64_t wParam, std::int64_t lParam);

}  // namespace Win32
