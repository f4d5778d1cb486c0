// Built-in check of the one-pass replacement of several keys.

#include <string>
#include <utility>
#include <vector>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/ReplaceMultipleStrings.h"

namespace UtilsTests {

// Goes from trivial inputs to several keys, then to the optional callback, which is asked about a
// match and can refuse it.
void StringReplaceTest() {
    TUT_ASSERT(Utils::ReplaceMultipleStrings<std::string>( "", { { "a", "b" } } ).empty());
    // Without any keys the text must pass through unchanged.
    TUT_ASSERT(Utils::ReplaceMultipleStrings<std::string>( "aaa", {} ) == "aaa");
    TUT_ASSERT(Utils::ReplaceMultipleStrings<std::string>( "aaa", { { "a", "b" } } ) == "bbb");
    TUT_ASSERT(Utils::ReplaceMultipleStrings<std::string>( "aca", { { "a", "b" } } ) == "bcb");
    TUT_ASSERT(Utils::ReplaceMultipleStrings<std::string>( "aca", { { "a", "bbb" } } ) == "bbbcbbb");
    // Matches do not overlap: the key is taken at positions 0 and 2, giving two replacements.
    TUT_ASSERT(Utils::ReplaceMultipleStrings<std::string>( "aaaa", { { "aa", "bt" } } ) == "btbt");
    TUT_ASSERT(Utils::ReplaceMultipleStrings<std::string>( "aaccaa", { { "aa", "bt" } } ) == "btccbt");
    // Both keys are served in the same pass, in the order in which they occur in the text.
    TUT_ASSERT(Utils::ReplaceMultipleStrings<std::string>( "aaccaa", { { "aa", "bt" },{ "cc", "qq" } } ) == "btqqbt");
    TUT_ASSERT(Utils::ReplaceMultipleStrings<std::string>( "some string goes there", { { "some", "any" },{ "there", "here" } } ) == "any string goes here");

    // The ampersand is a key and also begins each replacement. Since inserted text is not searched
    // again, "<" becomes "&lt;" and not "&amp;lt;".
    const std::vector<std::pair<std::string, std::string>> htmlMap = {
        {"\"", "&quot;"},
        {"&", "&amp;"},
        {"<", "&lt;"},
        {">", "&gt;"},
    };
    TUT_ASSERT(Utils::ReplaceMultipleStrings<std::string>( "\"Some text with <&&&>\"", htmlMap ) == "&quot;Some text with &lt;&amp;&amp;&amp;&gt;&quot;");
    // A callback that returns false keeps the matched key as it was; one that returns true must
    // give the same result as no callback.
    TUT_ASSERT(Utils::ReplaceMultipleStrings<std::string>( "\"Some text with <&&&>\"", htmlMap, []( size_t, size_t, const std::string&, const std::string& ) { return false; } ) == "\"Some text with <&&&>\"");
    TUT_ASSERT(Utils::ReplaceMultipleStrings<std::string>( "\"Some text with <&&&>\"", htmlMap, []( size_t, size_t, const std::string&, const std::string& ) { return true; } ) == "&quot;Some text with &lt;&amp;&amp;&amp;&gt;&quot;");

    // The first position counts in the input, the second in the output built so far. In "abeee"
    // the key "b" stands at 1, but "a" has already grown to "bbb", so its output position is 3.
    // The "b" characters inserted for "a" must not trigger a match.
    const auto fnCheck1 = [](size_t origPos, size_t outPos, const std::string& key, const std::string&) {
        if (key == "b") {
            TUT_ASSERT(origPos == 1);
            TUT_ASSERT(outPos == 3);
        }
        return true;
    };
    TUT_ASSERT(Utils::ReplaceMultipleStrings<std::string>( "abeee", { { "a", "bbb" },{ "b", "cc" } }, fnCheck1 ) == "bbbcceee");
}

}  // namespace UtilsTests
