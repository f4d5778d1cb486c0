#pragma once

// The structure printer: any plain structure, sequence, variant or single value as one
// wide text, without a description of the types: the fields of an aggregate are visited in
// declaration order (Boost.PFR) and printed without their names.
//
// Usage:
//     struct Point { int x; int y; };
//     PfrToStr::ToString(Point{1, 2}, {});          // L"Point { 1, 2 }"
//     PfrToStr::Options opt;
//     opt.m_typeNames = PfrToStr::Options::TypeNames::None;
//     PfrToStr::ToString(std::vector<int>{1}, opt);  // L"[ 1 ]"
//
// Include it only where values are printed: it brings Boost.PFR along.

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "PfrToStr/ConvChain.h"
#include "PfrToStr/Details/Printer.h"
#include "PfrToStr/Options.h"

namespace PfrToStr {

// The compile-time configuration of a printer: the extra converters, tried before a type's
// own ToString, and how many trailing "::" components of a type name are printed (0: all).
template <class Chain = ExtraConvChain<>, std::size_t TypeNameDepth = 1>
struct Config {
    using ExtraConv = Chain;
    static constexpr std::size_t c_typeNameDepth = TypeNameDepth;
};

using DefaultConfig = Config<>;

template <class Cfg = DefaultConfig, class T>
std::wstring ToString(const T& value, const Options& opt) {
    details::Printer<Cfg> printer(opt);
    printer.Print(value, true);
    return printer.TakeText();
}

template <class Cfg = DefaultConfig, class T>
std::vector<std::wstring> ToStrings(const std::vector<T>& values, const Options& opt) {
    std::vector<std::wstring> texts;
    texts.reserve(values.size());
    for (const T& value : values) texts.push_back(ToString<Cfg>(value, opt));
    return texts;
}

// One value on its own, without options: texts quoted, truth values, numbers and
// enumerators as the printer writes them; the empty text for anything else (structures).
template <class T>
std::wstring ToStr(const T& value) {
    if constexpr (details::IsText<T>) {
        return details::QuotedText(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return details::BoolText(value);
    } else if constexpr (details::IsFloat<T>) {
        return details::FloatText(value, {});
    } else if constexpr (details::IsNumberOrEnum<T>) {
        return details::LexicalText(value);
    } else {
        return {};
    }
}

// A narrow literal is a text too.
template <std::size_t N>
std::wstring ToStr(const char (&text)[N]) {
    return details::QuotedText(std::string(text));
}

template <std::size_t N>
std::wstring ToStr(const wchar_t (&text)[N]) {
    return details::QuotedText(std::wstring(text));
}

// Type names as the printer writes them, cut to the last Depth "::" components (0: whole).
template <std::size_t Depth>
struct TypeNameFormat {
    template <class T>
    static std::wstring Format() {
        return details::ShortTypeName<T, Depth>();
    }
};

}  // namespace PfrToStr
