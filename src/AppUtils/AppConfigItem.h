#pragma once

#include <functional>
#include <string>

namespace AppUtils {

// One configurable value: the configuration's own options and every section member are
// gathered as these and filled from the file through m_fromText.
struct AppConfigItem {
    // As the code spells it ("m_fullCrashDump"); unique among all items.
    std::string m_memberName;
    // The key in the file, CfgKeyFromMemberName(m_memberName).
    std::string m_key;
    std::string m_description;
    std::function<std::string()> m_toText;
    // Converts and stores; raises the converter's error (BadLexicalCast) for a bad text.
    std::function<void(const std::string&)> m_fromText;
};

// The key of a member: "m_" + name gives the name with its first character upper-cased
// ("m_fullCrashDump" -> "FullCrashDump"); any other name (shorter than 3 characters, or
// not starting with exactly "m_") is its own key.
std::string CfgKeyFromMemberName(const std::string& name);

}  // namespace AppUtils
