#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "Utils/AppEntry.h"

namespace UtilsTests {

// Narrow text in the encoding of the process's locale (LC_CTYPE from the environment) to
// wide text; UTF-8 when that locale is unusable or the text is not valid in it.
std::wstring LocaleToWide(const std::string& text);

// The run mode "LocaleTest": writes "Locale text: <first parameter>" as UTF-8 into
// "localeTest.txt" in folder, for a person to compare with what was typed. print gets
// each console line. -1 without a parameter, 1 when the file cannot be written.
int RunLocaleTest(const Utils::ArgStringList& args, const std::filesystem::path& folder,
                  const std::function<void(const std::string&)>& print);

}  // namespace UtilsTests
