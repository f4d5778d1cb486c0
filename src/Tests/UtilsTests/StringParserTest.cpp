// Built-in check of cutting a text into an owning list of parts at a delimiter.

#include <string>
#include <vector>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/ManagedList.h"
#include "Utils/SplitToList.h"

namespace {

// The sizes are compared first, so the loop then covers both lists in full. The parsed list hands
// out pointers, hence the dereference before comparing.
void Test(const std::string& text, const std::string& delimiter, bool skipEmpty, std::vector<std::string>& checkData) {
    Utils::ManagedList<std::string> parsed;
    Utils::SplitToList(text, delimiter, parsed, skipEmpty);
    TUT_ASSERT(parsed.Size() == checkData.size());
    for (std::size_t i = 0; i < parsed.Size(); ++i) TUT_ASSERT(*parsed[i] == checkData.at(i));
}

}  // namespace

namespace UtilsTests {

void StringParserTest() {
    {
        std::vector<std::string> checkData = {"123", "456", "78", "9", "0"};
        Test("123_456_78_9_0", "_", false, checkData);
    }
    {
        // A delimiter at the very end leaves one empty last part when empty parts are kept.
        std::vector<std::string> checkData = {"a", "b", "c", ""};
        Test("a123b123c123", "123", false, checkData);
    }
    {
        // Every part around the three delimiters is empty, so skipping them must leave nothing.
        std::vector<std::string> checkData;
        Test("+++", "+", true, checkData);
    }
    {
        // Contains a byte above 0x7F and spaces but no comma, so half of the delimiter must not
        // cause a cut.
        const std::string text = "\xA0\x20\x32\x33\x20";
        std::vector<std::string> checkData = {text};
        Test(text, ", ", false, checkData);
    }
    {
        // Only the exact pair of comma and space is removed; the space before each comma stays in
        // its part.
        std::vector<std::string> checkData = {"1..15 ", "23 ", "17..31"};
        Test("1..15 , 23 , 17..31", ", ", false, checkData);
    }
}

}  // namespace UtilsTests
