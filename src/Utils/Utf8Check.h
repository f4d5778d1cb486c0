#pragma once

#include <string_view>

namespace Utils {

// True when every byte belongs to a valid UTF-8 sequence, by the rule Utf8ToWide decodes
// with (no overlong forms, no surrogates, nothing past U+10FFFF): exactly the texts that
// decoding would keep whole.
bool IsValidUtf8(std::string_view text);

}  // namespace Utils
