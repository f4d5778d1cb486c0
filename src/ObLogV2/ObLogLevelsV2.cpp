#include "ObLogV2/ObLogLevelsV2.h"

#include <charconv>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "ObLogV2/ObLogPathV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/NumberText.h"
#include "Utils/OptionsMap.h"

namespace ObLogV2 {

namespace {

// Whether the whole text matches the node pattern, where "*" stands for any run of
// characters (dots included) and every other character for itself. One pass with a single
// resume point after the last "*": at most text x pattern steps, no recursion, no regular
// expression engine whose backtracking limit a run of stars could exceed.
bool MatchesNodePattern(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starAt = std::string_view::npos;  // the last "*" seen in the pattern
    std::size_t starText = 0;                     // where the text stood when it was seen
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            starText = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starAt != std::string_view::npos) {
            // Let the last "*" take one more character and retry what follows it.
            p = starAt + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

class LevelMapper {
public:
    void Add(const std::string& node, std::uint32_t mask) {
        if (node.find('*') == std::string::npos) {
            if (!m_exact.emplace(node, mask).second) ESS_THROW(ESS::Exception, "Duplicate node " + node);
            return;
        }
        m_patterns.emplace_back(CollapseStars(node), mask);
    }

    // Never throws: it runs under the root's lock while every node is re-levelled.
    std::optional<std::uint32_t> Find(const Path& path) const noexcept {
        const std::string& text = path.FullName();
        auto it = m_exact.find(text);
        if (it != m_exact.end()) return it->second;
        for (const auto& [pattern, mask] : m_patterns) {
            if (MatchesNodePattern(pattern, text)) return mask;
        }
        return std::nullopt;
    }

private:
    // "**" matches what "*" matches; one star per run keeps the matching short.
    static std::string CollapseStars(const std::string& node) {
        std::string out;
        for (char c : node) {
            if (c == '*' && !out.empty() && out.back() == '*') continue;
            out += c;
        }
        return out;
    }

    std::map<std::string, std::uint32_t> m_exact;
    std::vector<std::pair<std::string, std::uint32_t>> m_patterns;  // in option order
};

// A decimal short as the casts read it (an optional sign, "+" included, then digits and
// nothing else); anything else, a value out of range too, fails as a cast. Read by hand:
// the library's own short reader overflows a signed product on some digit runs.
short ReadShort(const std::string& text) {
    std::string_view digits(text);
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
    short value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || error != std::errc() || stop != end) {
        LcDetails::RaiseCastError<short>(ESS_LOCATION, text, LcDetails::BoostReason());
    }
    return value;
}

}  // namespace

const std::vector<LevelTableRow>& LevelTable() {
    static const auto* table = new std::vector<LevelTableRow>{
        {0, "Off", 0},         {1, "Important", std::nullopt}, {2, "Error", 1},
        {3, "LogError", std::nullopt}, {4, "LogTraceOnce", std::nullopt}, {5, "Warning", 2},
        {6, "LogInfo", std::nullopt},  {7, "Info", 3},         {8, "LogTrace", std::nullopt},
        {16, "User", 4},
    };
    return *table;
}

int LevelToMask(short level) {
    ESS_ASSERT((level >= 0) && (level <= c_logLevelCount));
    if (level == c_logLevelCount) return c_allLevelsMask;
    return static_cast<int>((1u << level) - 1u);
}

short LegacyLevelToNewLevel(short legacy) {
    for (const LevelTableRow& row : LevelTable()) {
        if (row.m_legacyLevel && *row.m_legacyLevel == legacy) return row.m_level;
    }
    ESS_THROW(ESS::Exception, fmt::format("Can't map legacy level {}", legacy));
}

std::string LevelName(short level) {
    for (const LevelTableRow& row : LevelTable()) {
        if (row.m_level == level) return row.m_name;
    }
    return std::to_string(level);
}

std::string LevelMaskAsHighestLevel(std::uint32_t mask) {
    if (mask == 0) return LevelName(0);
    int highest = 31;
    while ((mask & (1u << highest)) == 0) --highest;
    const std::uint32_t threshold = static_cast<std::uint32_t>(LevelToMask(static_cast<short>(highest + 1)));
    if (mask != threshold) return {};
    return LevelName(static_cast<short>(highest + 1)) + "]";
}

std::string LevelMaskAsList(std::uint32_t mask) {
    std::string names;
    for (int bit = 31; bit >= 0; --bit) {
        if ((mask & (1u << bit)) == 0) continue;
        if (!names.empty()) names += "/";
        names += LevelName(static_cast<short>(bit + 1));
    }
    return fmt::format("0x{:08x} ({})", mask, names);
}

std::string LevelMaskToText(std::uint32_t mask) {
    std::string text = LevelMaskAsHighestLevel(mask);
    return text.empty() ? LevelMaskAsList(mask) : text;
}

std::optional<std::uint32_t> ParseLevelMode(const std::string& mode) {
    if (mode.empty()) return std::nullopt;
    if (mode.compare(0, 2, "0x") == 0) {
        std::uint32_t value = 0;
        if (!Utils::HexStringToInt(mode, value, true)) return std::nullopt;
        return value;
    }
    if (mode.back() == ']') {
        const short level = ReadShort(mode.substr(0, mode.size() - 1));
        if (level < 0 || level > c_logLevelCount) return std::nullopt;
        return static_cast<std::uint32_t>(LevelToMask(level));
    }
    return static_cast<std::uint32_t>(LevelToMask(LegacyLevelToNewLevel(ReadShort(mode))));
}

LevelParseResult ParseLogLevelOptions(const std::string& options) {
    const std::map<std::string, std::string> items = Utils::ParseOptionsMapCont<Utils::OptionsMap>(options);
    auto mapper = std::make_shared<LevelMapper>();
    std::string description;
    for (const auto& [node, mode] : items) {
        const std::optional<std::uint32_t> mask = ParseLevelMode(mode);
        if (!mask) ESS_THROW(ESS::Exception, fmt::format("Unable to parse mode '{}' for node '{}'", mode, node));
        mapper->Add(node, *mask);
        if (!description.empty()) description += "\n";
        description += fmt::format("{} = {}", node, LevelMaskToText(*mask));
    }
    LevelParseResult result;
    result.m_lookup = [mapper](const Path& path) { return mapper->Find(path); };
    result.m_description = std::move(description);
    return result;
}

}  // namespace ObLogV2
