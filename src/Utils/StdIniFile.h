#pragma once

// The configuration file's document: the lines of a line list parsed with the default
// syntax (no sections, no duplicates; everything lands in the section "default").

#include <string>

#include "Utils/IniFile.h"
#include "Utils/StringList.h"

namespace Utils {

class StdIniFile : public IniFile {
public:
    // One element of the line list as the parser reads it (the line unchanged).
    struct ConvertFunctor {
        const std::string& operator()(const std::string& line) const { return line; }
    };

    // Throws IniFileParseError.
    explicit StdIniFile(const StringList& lines);
};

}  // namespace Utils
