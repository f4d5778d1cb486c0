#pragma once

#include <string>

#include <optional>

namespace Utils {

// The one rule for booleans written as text: exactly "1", "T", "TRUE", "t", "true", "True"
// mean true and "0", "F", "FALSE", "f", "false", "False" false; any other text (the empty
// one included) is no boolean and gives an empty result.
std::optional<bool> BoolFromStr(const std::string& text);
std::optional<bool> BoolFromStr(const std::wstring& text);

// The same, raising BadLexicalCast "Can't convert to bool '<text>'" (+ " // <context>").
bool BoolFromStrThrowable(const std::wstring& text, const std::wstring& context);

}  // namespace Utils
