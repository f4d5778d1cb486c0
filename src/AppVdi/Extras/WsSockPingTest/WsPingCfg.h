#pragma once

// The sizes of the WebSocket ping's cycles: raw configuration key "WsPingJson", a JSON
// object with the integer members "cntMin", "cntMax" (messages per cycle) and "lenMin",
// "lenMax" (characters per message), bounds inclusive.

#include <optional>
#include <string>

#include "Utils/AppEntry.h"

namespace AppVdi::Extras::WsPing {

// A member that is no 32-bit integer, or values that make no cycle: the ping does not start.
class WsPingCfgError : public Utils::AppEntry::StartError {
public:
    using Utils::AppEntry::StartError::StartError;
};

struct WsPingCfg {
    // The longest message asked for: a configuration never makes the ping allocate more.
    static constexpr int c_maxLen = 1024 * 1024;

    int cntMin = 1;
    int cntMax = 5;
    int lenMin = 10;
    int lenMax = 300;

    // Absent, empty, not JSON or a single value: the defaults; otherwise each given member
    // replaces its default. Throws WsPingCfgError, also unless 0 <= cntMin <= cntMax and
    // 0 <= lenMin <= lenMax <= c_maxLen.
    static WsPingCfg FromText(const std::optional<std::string>& text);
};

// The process's value, read from the configuration on first use.
const WsPingCfg& GetWsPingCfg();

}  // namespace AppVdi::Extras::WsPing
