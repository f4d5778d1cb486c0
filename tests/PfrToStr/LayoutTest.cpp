// Layout of structures, sequences and variants, and which of them carry type names.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <boost/variant.hpp>

#include "PfrToStr/PfrToStr.h"

namespace {

using Layout = PfrToStr::Options::Layout;
using TypeNames = PfrToStr::Options::TypeNames;

struct Inner {
    std::string m_text;
};

// Two plain fields and a nested structure: enough to show separators, the missing separator after
// the last field, and a second level.
struct Pair {
    int m_first;
    int m_second;
    Inner m_inner;
};

struct Empty {};

struct WithVector {
    std::vector<int> m_values;
    bool m_on;
};

// The layout defaults to OneLine, so a test names it only when line breaks matter.
PfrToStr::Options Opt(TypeNames names, Layout layout = Layout::OneLine) {
    PfrToStr::Options opt;
    opt.m_typeNames = names;
    opt.m_layout = layout;
    return opt;
}

const Pair c_pair{4, 2, Inner{"abc"}};

TEST(PfrToStrLayout, OneLineExampleUnderEachTypeNameMode) {
    EXPECT_EQ(PfrToStr::ToString(c_pair, Opt(TypeNames::None)), L"{ 4, 2, { 'abc' } }");
    EXPECT_EQ(PfrToStr::ToString(c_pair, Opt(TypeNames::TopLevel)), L"Pair { 4, 2, { 'abc' } }");
    EXPECT_EQ(PfrToStr::ToString(c_pair, Opt(TypeNames::AllLevels)), L"Pair { 4, 2, Inner { 'abc' } }");
    // The elements of a sequence at the top are at level 1: no names under TopLevel.
    const std::vector<Inner> inners{Inner{"abc"}, Inner{"abc"}};
    EXPECT_EQ(PfrToStr::ToString(inners, Opt(TypeNames::TopLevel)), L"[ { 'abc' }, { 'abc' } ]");
}

TEST(PfrToStrLayout, MultiLineExample) {
    // Each level indents by four spaces. The separator keeps its trailing space before the line
    // break ("4, "), the last value of a scope has none, and the text ends with a line break after
    // the outermost brace.
    EXPECT_EQ(PfrToStr::ToString(c_pair, Opt(TypeNames::None, Layout::MultiLine)),
              L"{\n"
              L"    4, \n"
              L"    2, \n"
              L"    {\n"
              L"        'abc'\n"
              L"    }\n"
              L"}\n");
}

TEST(PfrToStrLayout, MultiLineSequenceInsideAStructure) {
    // The sequence is not the last field, so its separator follows the closing bracket rather than
    // its last element. The type name shares a line with the opening brace.
    EXPECT_EQ(PfrToStr::ToString(WithVector{{1, 2}, true}, Opt(TypeNames::TopLevel, Layout::MultiLine)),
              L"WithVector {\n"
              L"    [\n"
              L"        1, \n"
              L"        2\n"
              L"    ], \n"
              L"    true\n"
              L"}\n");
}

TEST(PfrToStrLayout, ModesOutsideTheEnumerationBehaveAsTheirFallbacks) {
    struct Case {
        int m_names;
        int m_layout;
        std::wstring m_expected;
    };
    // Unknown name modes print as mode 0 and unknown layouts as layout 0. The last row pairs a
    // valid name mode with an unknown layout: the layout falls back to one line while the names of
    // all levels stay.
    const Case cases[] = {
        {0, 0, L"{ 4, 2, { 'abc' } }"},
        {3, 0, L"{ 4, 2, { 'abc' } }"},
        {-1, 0, L"{ 4, 2, { 'abc' } }"},
        {0, 2, L"{ 4, 2, { 'abc' } }"},
        {0, -1, L"{ 4, 2, { 'abc' } }"},
        {2, 7, L"Pair { 4, 2, Inner { 'abc' } }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "names " << c.m_names << ", layout " << c.m_layout);
        EXPECT_EQ(PfrToStr::ToString(c_pair, Opt(static_cast<TypeNames>(c.m_names), static_cast<Layout>(c.m_layout))),
                  c.m_expected);
    }
}

TEST(PfrToStrLayout, EmptyScopes) {
    // The two spaces are the one after the opening brace and the one before the closing brace,
    // with nothing between them.
    EXPECT_EQ(PfrToStr::ToString(Empty{}, Opt(TypeNames::None)), L"{  }");
    EXPECT_EQ(PfrToStr::ToString(Empty{}, Opt(TypeNames::TopLevel)), L"Empty {  }");
    EXPECT_EQ(PfrToStr::ToString(std::vector<int>{}, Opt(TypeNames::TopLevel)), L"[  ]");
    // With no fields there is no blank or indented line between the braces.
    EXPECT_EQ(PfrToStr::ToString(Empty{}, Opt(TypeNames::None, Layout::MultiLine)), L"{\n}\n");
    EXPECT_EQ(PfrToStr::ToString(std::vector<Empty>{{}, {}}, Opt(TypeNames::None)), L"[ {  }, {  } ]");
}

TEST(PfrToStrLayout, SingleValuesAtTheTopHaveNoSeparator) {
    const PfrToStr::Options opt;
    EXPECT_EQ(PfrToStr::ToString(42, opt), L"42");
    EXPECT_EQ(PfrToStr::ToString(false, opt), L"false");
    EXPECT_EQ(PfrToStr::ToString(std::wstring(L"x"), Opt(TypeNames::AllLevels)), L"'x'");
    // The closing line break belongs to the multi-line layout itself, so even a single value
    // without a scope gets it.
    EXPECT_EQ(PfrToStr::ToString(7, Opt(TypeNames::None, Layout::MultiLine)), L"7\n");
}

TEST(PfrToStrLayout, VariantsPrintWhatTheyHold) {
    using V = boost::variant<int, Pair>;
    using Nested = boost::variant<std::string, V>;
    EXPECT_EQ(PfrToStr::ToString(V{10}, Opt(TypeNames::AllLevels)), L"10");
    // The held structure is at the top, so TopLevel names it.
    EXPECT_EQ(PfrToStr::ToString(V{c_pair}, Opt(TypeNames::TopLevel)), L"Pair { 4, 2, { 'abc' } }");
    // Neither of the two variant layers counts as a level: the pair is still at level 0 and keeps
    // its name under TopLevel.
    EXPECT_EQ(PfrToStr::ToString(Nested{V{c_pair}}, Opt(TypeNames::TopLevel)), L"Pair { 4, 2, { 'abc' } }");
    // Inside a sequence the variant's value keeps its separator.
    const std::vector<V> values{V{1}, V{c_pair}, V{3}};
    EXPECT_EQ(PfrToStr::ToString(values, Opt(TypeNames::AllLevels)), L"[ 1, Pair { 4, 2, Inner { 'abc' } }, 3 ]");
}

// The same rules hold for the standard variant: the held value is printed in place, without a
// scope or a name for the variant.
TEST(PfrToStrLayout, StdVariantsAsWell) {
    using V = std::variant<int, Inner>;
    const std::vector<V> values{V{1}, V{Inner{"q"}}};
    EXPECT_EQ(PfrToStr::ToString(values, Opt(TypeNames::AllLevels)), L"[ 1, Inner { 'q' } ]");
}

TEST(PfrToStrLayout, ToStringsKeepsTheOrderAndTheOptions) {
    EXPECT_TRUE(PfrToStr::ToStrings(std::vector<Inner>{}, Opt(TypeNames::TopLevel)).empty());
    const std::vector<std::wstring> expected{L"Inner { 'a' }", L"Inner { 'b' }", L"Inner { 'c' }"};
    // Each element is converted on its own and so is at the top, which is why TopLevel names it.
    // Printed as one sequence by ToString, the same elements would be at level 1 and unnamed.
    EXPECT_EQ(PfrToStr::ToStrings(std::vector<Inner>{{"a"}, {"b"}, {"c"}}, Opt(TypeNames::TopLevel)), expected);
}

}  // namespace
