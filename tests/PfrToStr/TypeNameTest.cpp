// Type names: cut to their last components.

#include <gtest/gtest.h>

#include <string>

#include "PfrToStr/Details/TypeName.h"
#include "PfrToStr/PfrToStr.h"

namespace Outer::Mid {
// Two namespaces deep, so its full name has three components and the depths 1, 2 and 3 all give
// different results.
struct Leaf {
    int m_value;
};
}  // namespace Outer::Mid

namespace {

TEST(PfrToStrTypeName, CutKeepsTheComponentsBehindTheNthSeparatorFromTheEnd) {
    struct Case {
        const char* m_name;
        std::size_t m_depth;
        const char* m_expected;
    };
    // Depth 0 and a depth beyond the number of separators both keep the whole name. A single ':'
    // is no separator. In "A::::B" two separators stand side by side: depth 1 cuts behind the last
    // and gives "B", depth 2 cuts behind the first and leaves "::B".
    const Case cases[] = {
        {"Outer::Mid::Leaf", 1, "Leaf"},
        {"Outer::Mid::Leaf", 2, "Mid::Leaf"},
        {"Outer::Mid::Leaf", 3, "Outer::Mid::Leaf"},
        {"Outer::Mid::Leaf", 9, "Outer::Mid::Leaf"},
        {"Outer::Mid::Leaf", 0, "Outer::Mid::Leaf"},
        {"int", 1, "int"},
        {"", 1, ""},
        {":", 1, ":"},
        {"::", 1, ""},
        {"::A", 1, "A"},
        {"A::", 1, ""},
        {"A::::B", 1, "B"},
        {"A::::B", 2, "::B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m_name << " at depth " << c.m_depth);
        EXPECT_EQ(PfrToStr::details::CutTypeName(c.m_name, c.m_depth), c.m_expected);
    }
}

TEST(PfrToStrTypeName, ShortTypeNameStartsFromTheReadableName) {
    using PfrToStr::details::ShortTypeName;
    // The extra parentheses are needed: without them the preprocessor would split the macro
    // argument at the comma of the template arguments.
    EXPECT_EQ((ShortTypeName<Outer::Mid::Leaf, 1>()), L"Leaf");
    EXPECT_EQ((ShortTypeName<Outer::Mid::Leaf, 2>()), L"Mid::Leaf");
    EXPECT_EQ((ShortTypeName<Outer::Mid::Leaf, 3>()), L"Outer::Mid::Leaf");
    // The name comes out as the familiar alias, not as the basic_string specialisation behind it.
    EXPECT_EQ((ShortTypeName<std::wstring, 1>()), L"wstring");
    EXPECT_EQ((ShortTypeName<std::wstring, 0>()), L"std::wstring");
}

TEST(PfrToStrTypeName, TheConfiguredDepthNamesStructures) {
    using Deep = PfrToStr::Config<PfrToStr::ExtraConvChain<>, 2>;
    using Whole = PfrToStr::Config<PfrToStr::ExtraConvChain<>, 0>;
    const Outer::Mid::Leaf leaf{5};
    // Without a configured depth only the last component is kept, the same as depth 1.
    EXPECT_EQ(PfrToStr::ToString(leaf, {}), L"Leaf { 5 }");
    EXPECT_EQ(PfrToStr::ToString<Deep>(leaf, {}), L"Mid::Leaf { 5 }");
    EXPECT_EQ(PfrToStr::ToString<Whole>(leaf, {}), L"Outer::Mid::Leaf { 5 }");
}

}  // namespace
