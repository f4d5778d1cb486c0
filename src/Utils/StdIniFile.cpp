#include "Utils/StdIniFile.h"

namespace Utils {

StdIniFile::StdIniFile(const std::vector<std::string>& lines) {
    ContDataSrc<std::vector<std::string>, ConvertFunctor> source(lines);
    Parse(source, Syntax());
}

}  // namespace Utils
