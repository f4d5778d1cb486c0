/*
 * Turns text into a boolean by exact, case-sensitive comparison with a fixed table. Narrow and
 * wide strings share one template, and the throwing form builds on the wide one.
 */
#include "Utils/BoolFromStr.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "ESS/Raise.h"
#include "Utils/BadLexicalCast.h"

namespace Utils {

namespace {

struct BoolText {
    std::string_view text;
    bool value;
};

constexpr std::array<BoolText, 12> c_boolTexts{{
    {"0", false}, {"F", false}, {"FALSE", false}, {"f", false}, {"false", false}, {"False", false},
    {"1", true},  {"T", true},  {"TRUE", true},   {"t", true},  {"true", true},   {"True", true},
}};

template <class Str>
std::optional<bool> Lookup(const Str& text) {
    for (const BoolText& entry : c_boolTexts) {
        // Sizes are compared first because std::equal reads as many table characters as the text
        // has. This also keeps a prefix such as "tr" from matching "true".
        if (text.size() == entry.text.size() && std::equal(text.begin(), text.end(), entry.text.begin())) {
            return entry.value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<bool> BoolFromStr(const std::string& text) { return Lookup(text); }

std::optional<bool> BoolFromStr(const std::wstring& text) { return Lookup(text); }

bool BoolFromStrThrowable(const std::wstring& text, const std::wstring& context) {
    if (const std::optional<bool> value = BoolFromStr(text)) return *value;
    std::wstring message = L"Can't convert to bool '" + text + L"'";
    // With the context "port" the text "yes" gives: Can't convert to bool 'yes' // port.
    if (!context.empty()) message += L" // " + context;
    ESS::Throw<BadLexicalCast>(ESS_LOCATION, message);
}

}  // namespace Utils
