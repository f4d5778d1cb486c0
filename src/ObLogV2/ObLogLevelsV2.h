#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ObLogV2 {

class Path;

// One named level of the scale; the legacy level is what older configurations wrote.
struct LevelTableRow {
    short m_level;
    std::string m_name;
    std::optional<short> m_legacyLevel;
};

// The named levels: Off, Important, Error, LogError, LogTraceOnce, Warning, LogInfo,
// Info, LogTrace (0 .. 8) and User (16). Other levels print as their number.
const std::vector<LevelTableRow>& LevelTable();

// The level mask with every level active (all 32 bits).
inline constexpr int c_allLevelsMask = static_cast<int>(0xFFFFFFFFu);

// The threshold mask: levels 1 .. level active (0 gives 0, 32 c_allLevelsMask).
int LevelToMask(short level);
// The level of the table row with that legacy level; throws "Can't map legacy level N".
short LegacyLevelToNewLevel(short legacy);
std::string LevelName(short level);

// "Off", or "<name of the highest level>]" for a threshold mask, else empty.
std::string LevelMaskAsHighestLevel(std::uint32_t mask);
// "0x000002ff (10/LogTrace/.../Important)": hexadecimal, then the set levels from the top.
std::string LevelMaskAsList(std::uint32_t mask);
// The mask as log texts print it: the threshold form when it applies, else the list.
std::string LevelMaskToText(std::uint32_t mask);

// The value side of one level option: "0x<hex>" (the mask), "<n>]" (threshold 0 .. 32),
// or a legacy level number 0 .. 4. Empty, malformed and out-of-range texts give nothing;
// a text that is not a number where one is required throws.
std::optional<std::uint32_t> ParseLevelMode(const std::string& mode);

using LevelLookup = std::function<std::optional<std::uint32_t>(const Path&)>;

struct [[nodiscard]] LevelParseResult {
    LevelLookup m_lookup;
    std::string m_description;  // "node = mask text" per option, sorted by node, joined by "\n"
};

// Parses "node = mode; node = mode ...". A node with "*" is a pattern ("*" matches any
// run of characters, dots included); an exact node wins over patterns, and among
// patterns the one whose node text sorts first wins. Throws ESS::Exception on any error.
LevelParseResult ParseLogLevelOptions(const std::string& options);

}  // namespace ObLogV2
