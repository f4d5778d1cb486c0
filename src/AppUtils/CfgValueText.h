#pragma once

// The text forms of configuration values, shared by the configuration's own options and
// by section members: how a text from the file becomes a value and how a value is shown.

#include <string>
#include <type_traits>

#include "Utils/LexicalCastV2.h"
#include "Utils/StringUtils.h"

namespace AppUtils::CfgValueText {

// Whether a narrow text value is shown between double quotes (the own options) or as it is
// (section members).
enum class TextForm { Plain, Quoted };

// bool: the words of Utils::BoolFromStr, anything else raises BadLexicalCast; narrow text:
// unchanged; wide text: decoded from UTF-8; any other type through LexicalCast.
template <class T>
T FromText(const std::string& text) {
    if constexpr (std::is_same_v<T, std::string>) {
        return text;
    } else if constexpr (std::is_same_v<T, std::wstring>) {
        return Utils::Utf8ToWide(text);
    } else {
        // The number parser would wrap "-1" round into the largest unsigned value.
        if constexpr (std::is_unsigned_v<T> && !std::is_same_v<T, bool>) {
            if (!text.empty() && text.front() == '-') LcDetails::RaiseCastError<T>(ESS_LOCATION, text, "negative");
        }
        return LexicalCast<T>(text);
    }
}

// bool: "1"/"0"; narrow text: as the form says; wide text: UTF-8 between double quotes;
// any other type through LexicalCast.
template <class T>
std::string ToText(const T& value, TextForm form) {
    if constexpr (std::is_same_v<T, std::string>) {
        return form == TextForm::Quoted ? "\"" + value + "\"" : value;
    } else if constexpr (std::is_same_v<T, std::wstring>) {
        return "\"" + Utils::WideToUtf8(value) + "\"";
    } else {
        return LexicalCast<std::string>(value);
    }
}

}  // namespace AppUtils::CfgValueText
