#pragma once

// The configuration file's document: the lines of a line list parsed with the default
// syntax (no sections, no duplicates; everything lands in the section "default").

#include <string>
#include <vector>

#include "Utils/IniFile.h"

namespace Utils {

class StdIniFile : public IniFile {
public:
    // One element of the line list as the parser reads it (the line unchanged).
    struct ConvertFunctor {
        const std::string& operator()(const std::string& line) const { return line; }
    };

    // Any list of lines: a Utils::StringList or its vector. Throws IniFileParseError.
    explicit StdIniFile(const std::vector<std::string>& lines);
};

}  // namespace Utils
