/*
 * Checks JsonNode, a tree built from JSON text, and the JsonReader limits behind it: names and
 * paths, conversions, exact error texts, and bounds on depth, length, values and memory. The
 * constructor throws JsonNode::Error for bad text; ErrorOf and ParseError turn that into a string
 * to compare. FindByPath answers a missing name with null, while operator[] throws. Elements have
 * no names in JSON, so they are addressed by the parent's name plus an index, and many tests
 * depend on that form.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Utils/JsonNode.h"
#include "Utils/JsonReader.h"

namespace {

using Utils::JsonNode;

// Written out in one fixed spelling, because the text a compiler gives for a type name differs
// between compilers while the expected messages must not.
const std::wstring c_wstringType =
    L"class std::basic_string<wchar_t,struct std::char_traits<wchar_t>,class std::allocator<wchar_t> >";

// The text of the Error that fn throws.
template <class Fn>
std::wstring ErrorOf(Fn fn) {
    // Only JsonNode::Error is caught. Anything else, such as std::bad_alloc from a reached memory
    // limit, leaves the function and fails the test.
    try {
        fn();
    } catch (const JsonNode::Error& e) {
        return e.Text();
    }
    return L"<no exception>";
}

// Building the node is the parse, so the temporary node is all that is needed. Text that is
// accepted gives "<no exception>".
std::wstring ParseError(const std::wstring& text) {
    return ErrorOf([&] { JsonNode node(text); });
}

std::vector<std::wstring> ChildNames(const JsonNode& node) {
    std::vector<std::wstring> names;
    for (const JsonNode& child : node.Children()) names.push_back(child.Name());
    return names;
}

TEST(JsonNode, ArrayElementsAreNamedByIndex) {
    // An element's name is its parent's name followed by the index in brackets, and the root is
    // called _ROOT_.
    const JsonNode root(L"[1, 2]");
    EXPECT_EQ(root.Name(), L"_ROOT_");
    EXPECT_EQ(ChildNames(root), (std::vector<std::wstring>{L"_ROOT_[0]", L"_ROOT_[1]"}));
    EXPECT_EQ(root[L"_ROOT_[0]"].ValueToString(), L"1");
    EXPECT_EQ(root[L"_ROOT_[1]"].ValueToString(), L"2");

    const JsonNode object(L"{\"items\": [\"x\", [true]]}");
    EXPECT_EQ(ChildNames(object[L"items"]), (std::vector<std::wstring>{L"items[0]", L"items[1]"}));
    // Each step of a path is a child's full name, so the second element of items is reached by
    // items.items[1], not by items[1]. Its own first element is then items[1][0].
    EXPECT_EQ(ChildNames(object[L"items.items[1]"]), std::vector<std::wstring>{L"items[1][0]"});
}

TEST(JsonNode, PathsAndConversions) {
    const JsonNode root(L"{\"a\": {\"b\": [true, null]}}");
    const JsonNode::NodePtr b = root.FindByPath(L"a.b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Name(), L"b");
    ASSERT_TRUE(root.FindByPath(L"a.b.b[0]"));
    EXPECT_EQ(root.FindByPath(L"a.b.b[0]")->ValueToString(), L"true");
    const JsonNode& second = root[L"a.b.b[1]"];
    // ToString writes out a node of whatever kind, null included, but ValueToString refuses null,
    // objects and arrays.
    EXPECT_EQ(second.ToString(), L"null");
    EXPECT_EQ(ErrorOf([&] { second.ValueToString(); }),
              L"Could not convert value of node 'b[1]' to " + c_wstringType + L".\n");
    EXPECT_EQ(ErrorOf([&] { root[L"a"].ValueToString(); }), L"Could not convert value of node 'a' to " + c_wstringType + L".\n");

    // A name is searched among the direct children only, so b is not found from the root although
    // a contains it. A trailing dot asks for a child with an empty name.
    EXPECT_FALSE(root.FindByPath(L"b"));
    EXPECT_FALSE(root.FindByPath(L"a.c"));
    EXPECT_FALSE(root.FindByPath(L""));
    EXPECT_FALSE(root.FindByPath(L"a."));
    EXPECT_FALSE(root.FindByPath(L"a.b.b[2]"));
}

TEST(JsonNode, NumbersAsTextAndIntegers) {
    // Reals are printed with up to 17 significant digits, which is why 0.1 reads
    // 0.10000000000000001. An integer too large for 64 bits becomes a real, and a real too large
    // for a double becomes infinity instead of an error.
    const JsonNode root(
        L"{\"n\": -5, \"r\": 1.5, \"t\": 0.1, \"u\": 18446744073709551615, \"big\": 123456789012345678901234567890,"
        L" \"inf\": 1e999, \"ninf\": -1e999, \"s\": \"7\", \"b\": false, \"z\": null}");
    EXPECT_EQ(root[L"n"].ValueToString(), L"-5");
    EXPECT_EQ(root[L"n"].AsInt(), -5);
    EXPECT_EQ(root[L"r"].ValueToString(), L"1.5");
    EXPECT_EQ(root[L"t"].ValueToString(), L"0.10000000000000001");
    EXPECT_EQ(root[L"u"].AsUInt(), 18446744073709551615ull);
    EXPECT_EQ(root[L"u"].ValueToString(), L"18446744073709551615");
    EXPECT_EQ(root[L"big"].ValueToString(), L"1.2345678901234568e+29");
    EXPECT_EQ(root[L"inf"].ValueToString(), L"inf");
    EXPECT_EQ(root[L"ninf"].ValueToString(), L"-inf");
    EXPECT_EQ(root[L"b"].ValueToString(), L"false");

    // Integer conversions do not cross types: a real, a string that holds digits and a boolean are
    // refused, each with the target type in the message.
    EXPECT_EQ(ErrorOf([&] { root[L"r"].AsInt(); }), L"Could not convert value of node 'r' to __int64.\n");
    EXPECT_EQ(ErrorOf([&] { root[L"s"].AsUInt(); }), L"Could not convert value of node 's' to unsigned __int64.\n");
    EXPECT_EQ(ErrorOf([&] { root[L"b"].AsInt(); }), L"Could not convert value of node 'b' to __int64.\n");
    EXPECT_EQ(ErrorOf([&] { root[L"z"].ValueToString(); }),
              L"Could not convert value of node 'z' to " + c_wstringType + L".\n");
    EXPECT_TRUE(root[L"s"].IsString());
    EXPECT_FALSE(root[L"n"].IsString());
}

// No wrap-around between the signed and the unsigned reading: 2^64 - 1 is no -1.
TEST(JsonNode, IntegersOutsideTheTargetsRangeAreRefused) {
    constexpr std::int64_t c_min = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t c_max = std::numeric_limits<std::int64_t>::max();
    // An empty optional means that the conversion must be refused. 9223372036854775808 is 2^63,
    // one past the signed maximum, so only AsUInt takes it; -1 is taken only by AsInt.
    const std::tuple<std::wstring, std::optional<std::int64_t>, std::optional<std::uint64_t>> cases[] = {
        {L"0", 0, 0u},
        {L"-0", 0, 0u},
        {L"9223372036854775807", c_max, 9223372036854775807u},
        {L"9223372036854775808", std::nullopt, 9223372036854775808u},
        {L"18446744073709551615", std::nullopt, 18446744073709551615u},
        {L"-1", -1, std::nullopt},
        {L"-9223372036854775808", c_min, std::nullopt},
        // Past both ranges the reader makes a real of it.
        {L"18446744073709551616", std::nullopt, std::nullopt},
        {L"-9223372036854775809", std::nullopt, std::nullopt},
    };
    for (const auto& [text, asInt, asUInt] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        const JsonNode root(L"{\"n\": " + text + L"}");
        if (asInt) {
            EXPECT_EQ(root[L"n"].AsInt(), *asInt);
        } else {
            EXPECT_EQ(ErrorOf([&] { root[L"n"].AsInt(); }), L"Could not convert value of node 'n' to __int64.\n");
        }
        if (asUInt) {
            EXPECT_EQ(root[L"n"].AsUInt(), *asUInt);
        } else {
            EXPECT_EQ(ErrorOf([&] { root[L"n"].AsUInt(); }),
                      L"Could not convert value of node 'n' to unsigned __int64.\n");
        }
    }
}

TEST(JsonNode, ScalarRootsAreValidJsonButNoTree) {
    // IsValidJson accepts a lone scalar, but the constructor needs an object or an array as root.
    // Passing the first check therefore does not promise that a node can be built.
    for (const std::wstring text : {L"5", L"\"s\"", L"true", L"null", L" -1.5e3 "}) {
        EXPECT_TRUE(JsonNode::IsValidJson(text)) << text;
        EXPECT_EQ(ParseError(text), L"JSON data is incorrect: root element is not an object and is not an array.") << text;
    }
}

TEST(JsonNode, CommentsStandForWhiteSpace) {
    // Comments stand between a name and its colon, inside an array and after the end of the value.
    // ToString shows that none of them is kept.
    const std::wstring text = L"// head\n{ \"a\" /* x */ : 1, // tail\n /* multi\n line */ \"b\": [2 /**/] }// end";
    EXPECT_TRUE(JsonNode::IsValidJson(text));
    const JsonNode root(text);
    EXPECT_EQ(root.ToString(), L"{ \"a\": 1, \"b\": [ 2 ] }");
}

TEST(JsonNode, MalformedTextsGiveReasonLineAndColumn) {
    // The position is where the missing part was expected, after blanks: in {"a" 1} the name fills
    // columns 2 to 4, so the colon is missed at 6. A comma with nothing valid after it is reported
    // at the comma itself, column 7 in {"a":1,}. In [01] the 0 is already a complete number, so
    // the 1 at column 3 is the surprise. After {, a tab stands at column 2 and the next character
    // at 5.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"{\"a\" 1}", L"no colon in pair; Line = 1; Column = 6"},
        {L"", L"not a value; Line = 1; Column = 1"},
        {L"   ", L"not a value; Line = 1; Column = 4"},
        {L"x", L"not a value; Line = 1; Column = 1"},
        {L"{", L"not an object; Line = 1; Column = 2"},
        {L"{a:1}", L"not an object; Line = 1; Column = 2"},
        {L"{\"a\":}", L"not a value; Line = 1; Column = 6"},
        {L"{\"a\":1,}", L"not an object; Line = 1; Column = 7"},
        {L"{\"a\":1 \"b\":2}", L"not an object; Line = 1; Column = 8"},
        {L"{\"a\":1,\"b\"}", L"no colon in pair; Line = 1; Column = 11"},
        {L"{\"a\":tru}", L"not a value; Line = 1; Column = 6"},
        {L"[", L"not an array; Line = 1; Column = 2"},
        {L"[1,]", L"not an array; Line = 1; Column = 3"},
        {L"[1 2]", L"not an array; Line = 1; Column = 4"},
        {L"[-]", L"not an array; Line = 1; Column = 2"},
        {L"[01]", L"not an array; Line = 1; Column = 3"},
        {L"[[1], {\"a\" 2}]", L"no colon in pair; Line = 1; Column = 12"},
        // Strings the parser refuses count as missing where they begin.
        {L"[\"\\q\"]", L"not an array; Line = 1; Column = 2"},
        {L"[\"a\tb\"]", L"not an array; Line = 1; Column = 2"},
        {L"[\"open", L"not an array; Line = 1; Column = 2"},
        // Lines end at LF, CR LF and CR; a tab moves to the next column of 1 + 4k.
        {L"{\n  \"a\": 1,\n  \"b\" 2\n}", L"no colon in pair; Line = 3; Column = 7"},
        {L"[\r\n1,\r\n]", L"not an array; Line = 2; Column = 2"},
        {L"[\r\r 1 x]", L"not an array; Line = 3; Column = 4"},
        {L"{\t\"a\" 1}", L"no colon in pair; Line = 1; Column = 9"},
        // A character beyond the basic plane takes two columns.
        {L"[\"\U0001F600\" x]", L"not an array; Line = 1; Column = 7"},
        {L"[\"\u00E9\" x]", L"not an array; Line = 1; Column = 6"},
        // Nothing may follow the value.
        {L"{} x", L"error; Line = 1; Column = 4"},
        {L"[1]]", L"error; Line = 1; Column = 4"},
        {L"{} /* open", L"error; Line = 1; Column = 4"},
    };
    for (const auto& [text, reason] : cases) {
        // The constructor and IsValidJson must agree on each of these texts.
        EXPECT_EQ(ParseError(text), L"JSON format is incorrect: " + reason) << text;
        EXPECT_FALSE(JsonNode::IsValidJson(text)) << text;
    }
}

// "JSON format is incorrect: <grammar reason>; Line = <1 or 2>; Column = <number>".
bool IsStructuralFailure(const std::wstring& message) {
    const std::wstring prefix = L"JSON format is incorrect: ";
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    if (message.rfind(prefix, 0) != 0) return false;
    std::wstring rest = message.substr(prefix.size());
    bool knownReason = false;
    // The plain reason "error", given for text after a complete value, is left out on purpose: a
    // text that was cut off cannot fail that way.
    for (const std::wstring reason : {L"not a value", L"not an object", L"not an array", L"no colon in pair"}) {
        if (rest.rfind(reason + L"; ", 0) == 0) {
            rest = rest.substr(reason.size() + 2);
            knownReason = true;
            break;
        }
    }
    if (!knownReason || (rest.rfind(L"Line = 1; Column = ", 0) != 0 && rest.rfind(L"Line = 2; Column = ", 0) != 0)) {
        return false;
    }
    // 19 is the length of "Line = 1; Column = ", so what remains must be the column's digits and
    // nothing else.
    const std::wstring column = rest.substr(19);
    return !column.empty() && column.find_first_not_of(L"0123456789") == std::wstring::npos;
}

TEST(JsonNode, EveryCutOffTextIsRefusedWithAStructuralReason) {
    const std::wstring text =
        L"// c\n{ \"a\" : [1, -2.5e+3, true, null, \"s\\u00e9\\\"\"], /* b */ \"o\": {\"k\": {}}, \"e\": []}";
    ASSERT_TRUE(JsonNode::IsValidJson(text));
    // The root's closing brace is the last character, so each proper prefix, from the empty text
    // on, is incomplete. The cuts also fall inside the comments, a number, a literal and string
    // escapes.
    for (std::size_t n = 0; n < text.size(); ++n) {
        const std::wstring cut = text.substr(0, n);
        EXPECT_TRUE(IsStructuralFailure(ParseError(cut))) << cut << " -> " << ParseError(cut);
    }
}

TEST(JsonNode, NestingAndLengthAreBounded) {
    const int depth = Utils::JsonReader::c_maxDepth;
    const std::wstring deepest = std::wstring(depth, L'[') + std::wstring(depth, L']');
    EXPECT_TRUE(JsonNode::IsValidJson(deepest));
    EXPECT_NO_THROW(JsonNode{deepest});

    // The leading blank moves the brackets to column 2 and up, so bracket number depth + 1, the
    // first one too many, stands at column depth + 2. With a depth of 3 that would be the fourth
    // bracket, at column 5.
    const std::wstring tooDeep = L" " + std::wstring(depth + 1, L'[') + std::wstring(depth + 1, L']');
    EXPECT_FALSE(JsonNode::IsValidJson(tooDeep));
    EXPECT_EQ(ParseError(tooDeep), L"JSON format is incorrect: nesting is deeper than " + std::to_wstring(depth) +
                                       L" levels; Line = 1; Column = " + std::to_wstring(depth + 2));

    // Far past the limit: refused without deep recursion anywhere.
    const std::wstring veryDeep = std::wstring(100000, L'[') + L"x";
    EXPECT_EQ(ParseError(veryDeep).rfind(L"JSON format is incorrect: nesting is deeper than", 0), 0u);

    Utils::JsonReader::Limits limits;
    // Blanks count towards the length: "[1,2,3] " has exactly 8 characters and passes, while a
    // second trailing blank makes 9 and is refused.
    limits.maxTextLength = 8;
    Utils::JsonReader::Failure failure;
    EXPECT_TRUE(Utils::JsonReader::Read(L"[1,2,3] ", &failure, limits).has_value());
    EXPECT_FALSE(Utils::JsonReader::Read(L"[1,2,3]  ", &failure, limits).has_value());
    EXPECT_EQ(failure.text, "text is longer than 8 characters");
}

TEST(JsonNode, ElementNamesComeFromTheParentChain) {
    const JsonNode root(L"{\"m\": [[0, [1, [2]]]], \"a[0]\": 5}");
    EXPECT_EQ(ChildNames(root), (std::vector<std::wstring>{L"m", L"a[0]"}));
    // Each step appends one index to the name before it: m, m[0], m[0][1], m[0][1][1], and last
    // m[0][1][1][0], which holds the 2.
    const JsonNode& deepest = root[L"m.m[0].m[0][1].m[0][1][1].m[0][1][1][0]"];
    EXPECT_EQ(deepest.Name(), L"m[0][1][1][0]");
    EXPECT_EQ(deepest.ValueToString(), L"2");
    EXPECT_EQ(ChildNames(root[L"m.m[0].m[0][1]"]), (std::vector<std::wstring>{L"m[0][1][0]", L"m[0][1][1]"}));
    // Here a[0] is the literal name of an object's member. Brackets are read as an index only
    // below an array.
    EXPECT_EQ(root[L"a[0]"].AsInt(), 5);

    // Only the index as it is written names an element.
    const JsonNode array(L"[10, 11, 12]");
    // 18446744073709551617 is 2^64 + 1 and would wrap to the existing index 1 in 64-bit
    // arithmetic, so it must be refused for its size. Signs, blanks, leading zeros and a different
    // parent name are refused too.
    for (const wchar_t* name : {L"_ROOT_[01]", L"_ROOT_[+1]", L"_ROOT_[ 1]", L"_ROOT_[1 ]", L"_ROOT_[]", L"_ROOT_[1",
                                L"_ROOT_1]", L"_ROOT_[3]", L"_ROOT_[18446744073709551617]", L"_ROOT_[-1]", L"[1]",
                                L"x[1]", L"_root_[1]", L"_ROOT_[1]]"}) {
        EXPECT_FALSE(array.FindByPath(name)) << name;
    }
    EXPECT_EQ(array[L"_ROOT_[0]"].AsInt(), 10);
    EXPECT_EQ(array[L"_ROOT_[2]"].AsInt(), 12);
}

TEST(JsonNode, AKeptElementKnowsItsFullNameAfterItsRootIsGone) {
    JsonNode::NodePtr kept;
    {
        // The root is destroyed at the end of this block, before the name is asked for. The kept
        // node must still be able to tell all three indices, both in Name and in the error text.
        const JsonNode root(L"[[\"x\", [null]]]");
        kept = root.FindByPath(L"_ROOT_[0]._ROOT_[0][1]._ROOT_[0][1][0]");
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Name(), L"_ROOT_[0][1][0]");
    EXPECT_EQ(ErrorOf([&] { kept->ValueToString(); }),
              L"Could not convert value of node '_ROOT_[0][1][0]' to " + c_wstringType + L".\n");
}

// "[[...[0, 0, ...]...]]": depth arrays around count zeros.
std::wstring NestedZeros(int depth, int count) {
    // A depth of 2 and a count of 3 give [[0,0,0]]. The depth must be at least 1 for the text to
    // be an array.
    std::wstring text(static_cast<std::size_t>(depth), L'[');
    for (int i = 0; i < count; ++i) text += i == 0 ? L"0" : L",0";
    return text + std::wstring(static_cast<std::size_t>(depth), L']');
}

TEST(JsonNode, AValuesShareOfMemoryDoesNotGrowWithItsDepth) {
    // Far less than the elements' names would take: about 400 characters each at this depth.
    Utils::JsonReader::Limits limits;
    // Two MiB for 20000 elements leave about 104 bytes for each, text reading included, so a full
    // name stored per element would not fit at depth 100.
    limits.maxMemory = 2 * 1024 * 1024;
    const int depth = 100;
    const int count = 20000;
    for (const int d : {1, depth}) {
        SCOPED_TRACE(d);
        const JsonNode root(NestedZeros(d, count), limits);
        JsonNode::NodePtr inner = root.FindByPath(L"_ROOT_[0]");
        std::wstring name = L"_ROOT_[0]";
        // The node _ROOT_[0] is already the array at level 2, so d - 2 further steps reach the
        // innermost one. With d = 3 that is one step, to _ROOT_[0][0]. Names contain no dot, so
        // each lookup is a single step from the current node.
        for (int level = 2; level < d; ++level) {
            name += L"[0]";
            inner = inner->FindByPath(name);
        }
        const std::wstring last = (d == 1 ? std::wstring(L"_ROOT_") : name) + L"[" + std::to_wstring(count - 1) + L"]";
        // At depth 1 the root holds the zeros itself, and inner is merely the first of them.
        const JsonNode& parent = d == 1 ? root : *inner;
        ASSERT_EQ(parent.Children().size(), static_cast<std::size_t>(count));
        EXPECT_EQ(parent.Children().back().Name(), last);
        EXPECT_EQ(parent[last].AsInt(), 0);
    }
}

TEST(JsonNode, ValuesAndMemoryAreBoundedAndExhaustionIsTheJsonError) {
    Utils::JsonReader::Limits fewValues;
    // Containers count as values but member names do not: [1, 2] makes three, as does {"a": {"b":
    // []}}, while [1, 2, 3] makes four.
    fewValues.maxValues = 3;
    EXPECT_NO_THROW(JsonNode(L"[1, 2]", fewValues));
    EXPECT_NO_THROW(JsonNode(L"{\"a\": {\"b\": []}}", fewValues));
    EXPECT_EQ(ErrorOf([&] { JsonNode(L"[1, 2, 3]", fewValues); }),
              L"JSON format is incorrect: document holds more than 3 values");
    EXPECT_EQ(ErrorOf([&] { JsonNode(L"{\"a\": {\"b\": [{}]}}", fewValues); }),
              L"JSON format is incorrect: document holds more than 3 values");

    Utils::JsonReader::Limits littleMemory;
    littleMemory.maxMemory = 512;
    // The string alone needs more than 512 bytes. Running out must surface as a JsonNode::Error,
    // since ErrorOf lets std::bad_alloc through.
    EXPECT_EQ(ErrorOf([&] { JsonNode(L"[\"" + std::wstring(1000, L'x') + L"\"]", littleMemory); }),
              L"JSON format is incorrect: document takes more than 512 bytes");

    // The least memory the reader needs for this document leaves no room for the nodes: the
    // limit is reached while they are laid out.
    const std::wstring text = NestedZeros(1, 1000);
    std::size_t enough = 1 << 20;
    std::size_t tooLittle = 0;
    // Halves the interval until the two bounds are neighbours: reading succeeds with enough bytes
    // and fails with tooLittle, so enough ends as the smallest limit that works. The first limit
    // tried is 524288, half of 1 << 20.
    while (enough - tooLittle > 1) {
        Utils::JsonReader::Limits limits;
        limits.maxMemory = tooLittle + (enough - tooLittle) / 2;
        try {
            (Utils::JsonReader::Read(text, nullptr, limits) ? enough : tooLittle) = limits.maxMemory;
        } catch (const std::bad_alloc&) {
            // Read reports exhaustion by this exception or by an empty result, and both raise the
            // lower bound.
            tooLittle = limits.maxMemory;
        }
    }
    Utils::JsonReader::Limits readerOnly;
    readerOnly.maxMemory = enough;
    // Confirms that reading alone still succeeds with this limit, so the error expected next must
    // come from building the nodes.
    ASSERT_TRUE(Utils::JsonReader::Read(text, nullptr, readerOnly).has_value());
    EXPECT_EQ(ErrorOf([&] { JsonNode(text, readerOnly); }),
              L"JSON format is incorrect: document takes more than " + std::to_wstring(enough) + L" bytes");
}

TEST(JsonNode, TheDefaultValueLimitHolds) {
    const std::size_t limit = Utils::JsonReader::c_maxValues;
    std::wstring text = L"[0";
    text.reserve(2 * limit + 2);
    // The array itself is one value and the text starts with one zero, so limit - 2 more zeros
    // reach the limit exactly. With a limit of 4 this gives [0,0,0]: three elements and their
    // array. One more zero then goes past it.
    for (std::size_t i = 2; i < limit; ++i) text += L",0";
    EXPECT_EQ(JsonNode(text + L"]").Children().size(), limit - 1);
    text += L",0]";
    EXPECT_EQ(ParseError(text),
              L"JSON format is incorrect: document holds more than " + std::to_wstring(limit) + L" values");
    EXPECT_FALSE(JsonNode::IsValidJson(text));
}

TEST(JsonNode, MembersKeepTheTextOrderAndTheLastOfARepeatedName) {
    // The repeated name keeps the place of its first appearance but takes the last value, so a
    // stays second and reads 4.
    const JsonNode root(L"{\"z\": 1, \"a\": 2, \"m\": 3, \"a\": 4}");
    EXPECT_EQ(ChildNames(root), (std::vector<std::wstring>{L"z", L"a", L"m"}));
    EXPECT_EQ(root[L"a"].AsInt(), 4);
}

// ASCII names are matched against the keys' bytes, other names through the keys' text:
// either kind finds its member among keys of both kinds and none of a longer or shorter name.
TEST(JsonNode, NamesOfEveryKindFindTheirMembers) {
    const JsonNode root(L"{\"\u00E9t\u00E9\": 1, \"\\uD800\": 2, \"ab\": 3, \"a\": 4, \"\u043A\": 5, \"abc\": 6}");
    const std::pair<std::wstring, std::int64_t> found[] = {
        {L"\u00E9t\u00E9", 1}, {std::wstring{wchar_t(0xD800)}, 2}, {L"ab", 3}, {L"a", 4}, {L"\u043A", 5}, {L"abc", 6},
    };
    for (const auto& [name, value] : found) EXPECT_EQ(root[name].AsInt(), value) << testing::PrintToString(name);
    // Near misses: the empty name, a later part of ab, an extension of abc, a beginning of the
    // accented name, and a different case.
    for (const std::wstring name : {L"", L"b", L"abcd", L"\u00E9t", L"A"}) {
        EXPECT_EQ(root.FindByPath(name), nullptr) << testing::PrintToString(name);
    }
}

TEST(JsonNode, MissingNamesThrowWithTheParentsText) {
    const JsonNode empty(L"{}");
    EXPECT_EQ(ErrorOf([&] { empty[L"x"]; }), L"Node \"x\" does not exist.\nParent node: { }");

    const JsonNode root(L"{\"a\": {\"b\": [1, \"\u00E9\"]}}");
    EXPECT_EQ(ErrorOf([&] { root[L"a"][L"\u00E9"]; }),
              L"Node \"\u00E9\" does not exist.\nParent node: { \"b\": [ 1, \"\u00E9\" ] }");
    // The message quotes the whole path and the node on which the lookup started. Here that is the
    // root, although the name is missing inside a; in the check above the lookup started at a
    // itself.
    EXPECT_EQ(ErrorOf([&] { root[L"a.c"]; }),
              L"Node \"a.c\" does not exist.\nParent node: { \"a\": { \"b\": [ 1, \"\u00E9\" ] } }");
}

TEST(JsonNode, CompactText) {
    // Containers are written with a blank inside each bracket, so an empty one is { } or [ ].
    // Quotes, backslashes and the common control characters in values are escaped again.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"{}", L"{ }"},
        {L"[]", L"[ ]"},
        {L"{\"s\": \"q\\\"b\\\\n\\nt\\tr\\rB\\bF\\f\"}", L"{ \"s\": \"q\\\"b\\\\n\\nt\\tr\\rB\\bF\\f\" }"},
        // Other control characters stay as they are; names are not escaped.
        {L"{\"q\\\"k\": \"\\u0001\"}", L"{ \"q\"k\": \"\u0001\" }"},
        {L"{\"a\": [1, \"x\", {}, []], \"b\": {\"c\": null, \"d\": -2.25}, \"e\": true}",
         L"{ \"a\": [ 1, \"x\", { }, [ ] ], \"b\": { \"c\": null, \"d\": -2.25 }, \"e\": true }"},
        {L"[[[]]]", L"[ [ [ ] ] ]"},
    };
    for (const auto& [text, compact] : cases) EXPECT_EQ(JsonNode(text).ToString(), compact) << text;
}

TEST(JsonNode, TextIsUnicode) {
    // The second member spells its characters as escapes: a pair of surrogates must join into one
    // character, and an escaped slash reads as a plain one.
    const JsonNode root(L"{\"\u043A\u043B\u044E\u0447\": \"\u0437\u043D\u0430\u0447 \U0001F600\", "
                        L"\"esc\": \"\\u00e9\\ud83d\\ude00\\/\"}");
    EXPECT_EQ(root[L"\u043A\u043B\u044E\u0447"].ValueToString(), L"\u0437\u043D\u0430\u0447 \U0001F600");
    EXPECT_EQ(root[L"esc"].ValueToString(), L"\u00E9\U0001F600/");
}

// An escape of a lone UTF-16 surrogate reads as that code unit, in values and in names;
// a pair of escapes reads as its character. Only string escapes are read so.
TEST(JsonNode, LoneSurrogateEscapesReadAsTheirUnits) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"\\uD800", {wchar_t(0xD800)}},
        {L"\\udc00", {wchar_t(0xDC00)}},
        {L"a\\uDBFF\\u0041", {L'a', wchar_t(0xDBFF), L'A'}},
        {L"\\uDC00\\uD800", {wchar_t(0xDC00), wchar_t(0xD800)}},
        {L"\\uD800\\uD83D\\uDE00", {wchar_t(0xD800), L'\U0001F600'}},
        {L"\\ud83d\\ude00\\uDFFF", {L'\U0001F600', wchar_t(0xDFFF)}},
        {L"\\\\uD800", L"\\uD800"},
    };
    for (const auto& [escaped, units] : cases) {
        SCOPED_TRACE(testing::PrintToString(escaped));
        EXPECT_EQ(JsonNode(L"{\"k\": \"" + escaped + L"\"}")[L"k"].ValueToString(), units);
        EXPECT_EQ(JsonNode(L"{\"" + escaped + L"\": 1}").Children()[0].Name(), units);
    }
    EXPECT_EQ(JsonNode(L"[\"\\uD800\"]").ToString(), L"[ \"\xD800\" ]");
    // Comments are no strings: a quote there opens none.
    EXPECT_EQ(JsonNode(L"{/* \" */ \"k\": \"\\uD800\" // \"\n}")[L"k"].ValueToString(), std::wstring{wchar_t(0xD800)});

    // A failure past such an escape is placed in the text as it was written.
    Utils::JsonReader::Limits limits;
    // The object is level 1 and the arrays are levels 2 and 3, so the inner bracket fails. The two
    // escapes fill columns 8 to 19 as written, which puts that bracket at column 29. The ordinary
    // escape 0041 has the same length and must give the same column.
    limits.maxDepth = 2;
    for (const std::wstring unit : {L"D800", L"0041"}) {
        EXPECT_EQ(ErrorOf([&] { JsonNode(L"{\"k\": \"\\u" + unit + L"\\u" + unit + L"\", \"d\": [[1]]}", limits); }),
                  L"JSON format is incorrect: nesting is deeper than 2 levels; Line = 1; Column = 29")
            << unit;
    }
}

TEST(JsonNode, AFoundNodeOutlivesItsRoot) {
    JsonNode::NodePtr kept;
    {
        // The found node must keep its whole subtree alive, not only itself: the text and the
        // element lookup are taken after the root is gone.
        const JsonNode root(L"{\"a\": {\"b\": [\"deep text\", 2]}}");
        kept = root.FindByPath(L"a.b");
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->ToString(), L"[ \"deep text\", 2 ]");
    // Paths start at the node they are called on, so the first step is b[0], without the a above
    // it.
    EXPECT_EQ(kept->FindByPath(L"b[0]")->ValueToString(), L"deep text");
}

}  // namespace
