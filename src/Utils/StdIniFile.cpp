/*
 * Wraps the lines in a data source and parses them during construction.
 */
#include "Utils/StdIniFile.h"

namespace Utils {

StdIniFile::StdIniFile(const StringList& lines) {
    ContDataSrc<StringList, ConvertFunctor> source(lines);
    Parse(source, Syntax());
}

}  // namespace Utils
