/*
 * Checks how a text is cut into a list at a delimiter, with empty parts kept or skipped. Each
 * table row goes through a local helper that copies the resulting list into a plain vector for
 * comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utils/ManagedList.h"
#include "Utils/SplitToList.h"

namespace {

using Parts = std::vector<std::string>;

Parts Split(const std::string& text, const std::string& delimiter, bool skipEmpty) {
    Utils::ManagedList<std::string> list;
    // An entry from before shows that the call replaces the list's contents, as no expected result
    // contains it.
    list.Add(new std::string("left over"));
    Utils::SplitToList(text, delimiter, list, skipEmpty);
    Parts parts;
    for (std::size_t i = 0; i < list.Size(); ++i) parts.push_back(*list[i]);
    return parts;
}

TEST(SplitToList, EdgesOfTextAndDelimiter) {
    const struct {
        std::string text;
        std::string delimiter;
        bool skipEmpty;
        Parts parts;
    } cases[] = {
        {"tcp://127.0.0.1", "://", true, {"tcp", "127.0.0.1"}},
        {"", ",", true, {}},
        {"", ",", false, {""}},
        {"a,", ",", false, {"a", ""}},
        {"a,", ",", true, {"a"}},
        {",,", ",", false, {"", "", ""}},
        {"a,,b", ",", true, {"a", "b"}},
        {"abc", "", false, {"abc"}},
        {"", "", true, {}},
        {"", "", false, {""}},
        {"aaa", "aa", false, {"", "a"}},  // occurrences do not overlap
    };
    // An empty delimiter cuts nowhere, so "abc" stays whole.
    for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.delimiter, c.skipEmpty), c.parts) << c.text << " / " << c.delimiter;
}

}  // namespace
