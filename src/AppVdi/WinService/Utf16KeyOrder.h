#pragma once

// Keys sorted by their UTF-16 code units, as clients on UTF-16 platforms list them: a
// character beyond the basic plane (two units, the first 0xD800..0xDBFF) sorts before
// U+E000..U+FFFF, which UTF-32 order would put first.

#include <string>
#include <string_view>

namespace AppVdi::WinService {

struct Utf16Less {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const;
};

}  // namespace AppVdi::WinService
