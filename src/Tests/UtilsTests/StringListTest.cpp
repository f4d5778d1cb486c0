// Built-in check of cutting a text into lines at LF and CR LF.

#include <string>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/StringList.h"

namespace {

// The list is built from a pointer and a length, and the whole list is compared, so an extra or
// missing line fails as well.
void Check(const std::string& text, const Utils::StringList& shouldBe) {
    const Utils::StringList toCheck(text.data(), text.size());
    TUT_ASSERT(toCheck == shouldBe);
}

// Puts the separator between lines only, so the joined text does not end in a line break.
std::string Join(const Utils::StringList& lines, const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) text += separator;
        text += lines.at(i);
    }
    return text;
}

}  // namespace

namespace UtilsTests {

void StringListTest() {
    Utils::StringList lines;
    lines.push_back("qwerty");
    lines.push_back("uiop[]");
    lines.push_back("asdfg");
    lines.push_back("hjkl;'");

    // Empty text must give the same list as default construction, not one blank line.
    Check("", Utils::StringList());
    Check(Join(lines, "\n"), lines);
    Check(Join(lines, "\r\n"), lines);

    std::string mixed;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        mixed += lines.at(i);
        if (i + 1 < lines.size()) mixed += (i % 2 == 0) ? "\n" : "\r\n";
    }
    Check(mixed, lines);
}

}  // namespace UtilsTests
