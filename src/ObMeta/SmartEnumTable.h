#pragma once

// The constant value table of a smart enumeration, built at compile time from the
// enumerator list as written: the names are read from the list's text and the integers
// from the enumerators themselves, so every declared value is in the table, in
// declaration order, whatever its integer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ObMeta::details {

// An enumerator as a table entry. The list item "B = 200" becomes "(EnumEntry<E>)B = 200":
// the cast binds first, and the assignment, which the enumeration already applied, is
// swallowed here.
template <class E>
struct EnumEntry {
    E value;
    constexpr EnumEntry(E v) : value(v) {}
    template <class T>
    constexpr EnumEntry operator=(const T&) const {
        return *this;
    }
};

constexpr bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Calls onItem(begin, end) for each comma-separated item of the list text; commas inside
// brackets, character or string literals do not separate.
template <class F>
constexpr void ForEachListItem(std::string_view text, F onItem) {
    int depth = 0;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            for (++i; i < text.size() && text[i] != c; ++i) {
                if (text[i] == '\\') ++i;
            }
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            onItem(begin, i);
            begin = i + 1;
        }
    }
    onItem(begin, text.size());
}

// The names of the list, each followed by a NUL, and where each starts.
template <std::size_t N>
struct ListNames {
    std::array<char, N + 1> chars{};
    std::array<std::size_t, N> starts{};
    std::size_t count = 0;
    bool wellFormed = true;
};

template <std::size_t N>
constexpr ListNames<N> ParseListNames(std::string_view text) {
    ListNames<N> out;
    std::size_t pos = 0;
    ForEachListItem(text, [&](std::size_t begin, std::size_t end) {
        while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\n')) ++begin;
        std::size_t nameEnd = begin;
        while (nameEnd < end && IsNameChar(text[nameEnd])) ++nameEnd;
        if (nameEnd == begin || out.count == N) {
            out.wellFormed = false;
            return;
        }
        out.starts[out.count++] = pos;
        for (std::size_t i = begin; i < nameEnd; ++i) out.chars[pos++] = text[i];
        out.chars[pos++] = '\0';
    });
    return out;
}

// T is the smart enumeration class: it provides the list text c_obMetaList and the entries
// c_obMetaEntries (see OBMETA_SMART_ENUM).
template <class T>
struct SmartEnumTable {
    static constexpr std::size_t c_count = std::size(T::c_obMetaEntries);
    static constexpr std::string_view c_text{T::c_obMetaList, sizeof(T::c_obMetaList) - 1};
    static constexpr ListNames<sizeof(T::c_obMetaList)> c_parsed =
        ParseListNames<sizeof(T::c_obMetaList)>(c_text);
    static_assert(c_parsed.wellFormed && c_parsed.count == c_count, "every list item must start with its name");

    static constexpr bool AllFitInt32() {
        for (const auto& entry : T::c_obMetaEntries) {
            const auto v = static_cast<std::underlying_type_t<decltype(entry.value)>>(entry.value);
            if (!std::in_range<std::int32_t>(v)) {
                return false;
            }
        }
        return true;
    }
    static_assert(AllFitInt32(), "a smart enumeration's integers are 32-bit signed");

    static constexpr std::array<const char*, c_count> Names() {
        std::array<const char*, c_count> out{};
        for (std::size_t i = 0; i < c_count; ++i) out[i] = c_parsed.chars.data() + c_parsed.starts[i];
        return out;
    }

    static constexpr std::array<std::int32_t, c_count> Values() {
        std::array<std::int32_t, c_count> out{};
        for (std::size_t i = 0; i < c_count; ++i) out[i] = static_cast<std::int32_t>(T::c_obMetaEntries[i].value);
        return out;
    }

    static constexpr std::array<const char*, c_count> c_names = Names();
    static constexpr std::array<std::int32_t, c_count> c_values = Values();
};

}  // namespace ObMeta::details

// OBMETA_FOR_EACH(m, a, b, c) expands to m(a) m(b) m(c); up to 256 items.
#define OBMETA_PARENS ()
#define OBMETA_EXPAND(...) OBMETA_EXPAND4(OBMETA_EXPAND4(OBMETA_EXPAND4(OBMETA_EXPAND4(__VA_ARGS__))))
#define OBMETA_EXPAND4(...) OBMETA_EXPAND3(OBMETA_EXPAND3(OBMETA_EXPAND3(OBMETA_EXPAND3(__VA_ARGS__))))
#define OBMETA_EXPAND3(...) OBMETA_EXPAND2(OBMETA_EXPAND2(OBMETA_EXPAND2(OBMETA_EXPAND2(__VA_ARGS__))))
#define OBMETA_EXPAND2(...) OBMETA_EXPAND1(OBMETA_EXPAND1(OBMETA_EXPAND1(OBMETA_EXPAND1(__VA_ARGS__))))
#define OBMETA_EXPAND1(...) __VA_ARGS__
#define OBMETA_FOR_EACH(macro, ...) __VA_OPT__(OBMETA_EXPAND(OBMETA_FOR_EACH_STEP(macro, __VA_ARGS__)))
#define OBMETA_FOR_EACH_STEP(macro, first, ...) \
    macro(first) __VA_OPT__(OBMETA_FOR_EACH_AGAIN OBMETA_PARENS(macro, __VA_ARGS__))
#define OBMETA_FOR_EACH_AGAIN() OBMETA_FOR_EACH_STEP

#define OBMETA_ENUM_ENTRY(item) ((::ObMeta::details::EnumEntry<Value>)item),
