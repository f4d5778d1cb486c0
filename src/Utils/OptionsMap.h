#pragma once

// Options strings: several settings in one line, "name=value" pairs separated by ";"
// (for example "dropAfterSec = 10; dropWholePack = true").

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/StringUtilsTempl.h"

namespace Utils {

// Keys and values trimmed; keys unique and compared bytewise.
using OptionsMap = std::map<std::string, std::string>;

namespace OptionsMapDetails {

// Without the white space of the default locale (blank, \t, \n, \v, \f, \r) at both ends.
std::string TrimSpace(std::string_view text);

[[noreturn]] void RaiseNoEquals(const std::string& piece);
[[noreturn]] void RaiseDuplicateKey(const std::string& key);

// "Exception for value '<key>' <exception text>".
std::wstring ExtractFailureText(const std::string& key, const ESS::BaseException& e);

}  // namespace OptionsMapDetails

// The pairs of text in order. Throws ESS::Exception for a piece without "=" or a repeated
// key; then nothing of the map is returned. An empty or blank text gives an empty map.
template <class Map>
Map ParseOptionsMapCont(const std::string& text) {
    Map result;
    for (const std::string& rawPiece : Split(text, ";")) {
        const std::string piece = OptionsMapDetails::TrimSpace(rawPiece);
        if (piece.empty()) continue;
        const std::string::size_type eq = piece.find('=');
        if (eq == std::string::npos) OptionsMapDetails::RaiseNoEquals(piece);
        std::string key = OptionsMapDetails::TrimSpace(std::string_view(piece).substr(0, eq));
        std::string value = OptionsMapDetails::TrimSpace(std::string_view(piece).substr(eq + 1));
        if (result.find(key) != result.end()) OptionsMapDetails::RaiseDuplicateKey(key);
        result.emplace(std::move(key), std::move(value));
    }
    return result;
}

// The value of key converted to T (32-bit int or bool), empty when the key is absent.
// A value that does not convert is empty too, or with assertOnError a fatal assertion
// naming the key and the conversion's failure.
template <class T>
std::optional<T> Extract(const OptionsMap& map, const std::string& key, bool assertOnError) {
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    try {
        return LexicalCast<T>(it->second);
    } catch (const ESS::Exception& e) {
        if (assertOnError) ESS_HALT(OptionsMapDetails::ExtractFailureText(key, e));
        return std::nullopt;
    }
}

}  // namespace Utils
