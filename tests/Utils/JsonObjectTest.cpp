/*
 * Checks how JSON objects are built up member by member and what text they are written as. The
 * tests fill a JsonObject, write it with ToString under a set of option bits and compare the whole
 * text, so a change in spacing, member order or escaping fails a test. Reals that JSON cannot
 * express must make the write throw instead. Two tests hand the written text to JsonNode and
 * compare the values read back, which ties the writer's escapes to what the reader undoes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "Support/ThrownText.h"
#include "Utils/JsonNode.h"
#include "Utils/JsonObject.h"

namespace {

using Utils::JsonData;
using Utils::JsonObject;

// This bit alone already gives the indented layout; c_prettyPrint need not be set beside it.
constexpr unsigned c_messageOptions = JsonData::c_singleLineArrays;

// Returned by value, so a caller can add members of its own, as the read-back test does.
JsonObject PartExample() {
    JsonObject nested;
    nested.Add(L"a", 1);
    JsonObject obj;
    obj.Add(L"type", L"x");
    obj.Add(L"list", boost::json::array{1, 2});
    obj.Add(L"obj", nested);
    return obj;
}

TEST(JsonObject, MessagesArePrettyWithSimpleArraysOnOneLine) {
    EXPECT_EQ(PartExample().ToString(c_messageOptions),
              L"{\n"
              L"    \"type\" : \"x\",\n"
              L"    \"list\" : [ 1, 2 ],\n"
              L"    \"obj\" : {\n"
              L"        \"a\" : 1\n"
              L"    }\n"
              L"}");

    JsonObject error;
    error.Add(L"ver", L"1.1");
    // A narrow literal is a pointer, which C++ would also turn into a bool; it has to land as a
    // string like the wide literals around it.
    error.Add(L"type", "error");
    error.Add(L"id", 3);
    error.Add(L"name", L"bad_state_for_send");
    error.Add(L"info", L"bad state for send");
    error.Add(L"id_orig", std::int64_t{7});
    EXPECT_EQ(error.ToString(c_messageOptions),
              L"{\n"
              L"    \"ver\" : \"1.1\",\n"
              L"    \"type\" : \"error\",\n"
              L"    \"id\" : 3,\n"
              L"    \"name\" : \"bad_state_for_send\",\n"
              L"    \"info\" : \"bad state for send\",\n"
              L"    \"id_orig\" : 7\n"
              L"}");
}

TEST(JsonObject, NestedAndEmptyContainers) {
    JsonObject obj;
    // In the indented layout even an empty object takes two lines, while option 0 closes it at
    // once.
    EXPECT_EQ(obj.ToString(c_messageOptions), L"{\n}");
    EXPECT_EQ(obj.ToString(0), L"{}");

    obj.Add(L"e", JsonObject());
    obj.Add(L"ea", boost::json::array());
    // An array that holds containers is spread out, one element to a line, though its inner arrays
    // of numbers each stay on one line; the empty one becomes "[ ]".
    obj.Add(L"m", boost::json::array{boost::json::array{1, 2}, boost::json::array{3}, boost::json::array()});
    // One object among the elements is enough to spread the whole array: true and null get lines
    // of their own too.
    obj.Add(L"o", boost::json::array{boost::json::object{{"k", "v"}}, true, nullptr});
    EXPECT_EQ(obj.ToString(c_messageOptions),
              L"{\n"
              L"    \"e\" : {\n"
              L"    },\n"
              L"    \"ea\" : [ ],\n"
              L"    \"m\" : [\n"
              L"        [ 1, 2 ],\n"
              L"        [ 3 ],\n"
              L"        [ ]\n"
              L"    ],\n"
              L"    \"o\" : [\n"
              L"        {\n"
              L"            \"k\" : \"v\"\n"
              L"        },\n"
              L"        true,\n"
              L"        null\n"
              L"    ]\n"
              L"}");
    EXPECT_EQ(obj.ToString(0), L"{\"e\":{},\"ea\":[],\"m\":[[1,2],[3],[]],\"o\":[{\"k\":\"v\"},true,null]}");
    // Without the single-line bit no array is kept together: [1,2] takes four lines and an empty
    // array two.
    EXPECT_EQ(obj.ToString(JsonData::c_prettyPrint),
              L"{\n"
              L"    \"e\" : {\n"
              L"    },\n"
              L"    \"ea\" : [\n"
              L"    ],\n"
              L"    \"m\" : [\n"
              L"        [\n"
              L"            1,\n"
              L"            2\n"
              L"        ],\n"
              L"        [\n"
              L"            3\n"
              L"        ],\n"
              L"        [\n"
              L"        ]\n"
              L"    ],\n"
              L"    \"o\" : [\n"
              L"        {\n"
              L"            \"k\" : \"v\"\n"
              L"        },\n"
              L"        true,\n"
              L"        null\n"
              L"    ]\n"
              L"}");
}

TEST(JsonObject, StringEscapes) {
    JsonObject obj;
    // The value covers the edges of each class: quote and backslash, controls with a short escape,
    // U+0001 and U+001F without one, the controls U+007F and U+0085 above the ASCII printables, a
    // slash that needs no escape, and characters of two, three and four UTF-8 bytes.
    obj.Add(L"q\"n\\", L"\" \\ \b \f \n \r \t / \u0001 \u001F \u007F \u0085 \u00E9 \u0436 \u20AC \U0001F600 end");
    // Names are escaped like values; control characters and characters beyond the basic
    // plane leave as upper-case UTF-16 escapes, other characters as they are.
    EXPECT_EQ(obj.ToString(c_messageOptions),
              L"{\n    \"q\\\"n\\\\\" : \"\\\" \\\\ \\b \\f \\n \\r \\t / \\u0001 \\u001F \\u007F \\u0085 \u00E9 \u0436 "
              L"\u20AC \\uD83D\\uDE00 end\"\n}");
    // Raw text still escapes the quote, the backslash and the controls that have a short form,
    // while U+0001, U+001F, U+007F and U+0085 go out as they are.
    EXPECT_EQ(obj.ToString(JsonData::c_rawUtf8),
              L"{\"q\\\"n\\\\\":\"\\\" \\\\ \\b \\f \\n \\r \\t / \u0001 \u001F \u007F \u0085 \u00E9 \u0436 \u20AC "
              L"\U0001F600 end\"}");
    // U+1F600 needs two escapes: less 0x10000 it is 0xF600, whose upper bits 0x3D added to D800
    // give D83D and whose lower ten bits 0x200 added to DC00 give DE00.
    EXPECT_EQ(obj.ToString(JsonData::c_escapeNonAscii),
              L"{\"q\\\"n\\\\\":\"\\\" \\\\ \\b \\f \\n \\r \\t / \\u0001 \\u001F \\u007F \\u0085 \\u00E9 \\u0436 "
              L"\\u20AC \\uD83D\\uDE00 end\"}");
}

TEST(JsonObject, Numbers) {
    JsonObject obj;
    // The two ends of the 64-bit ranges must stay integers all the way: as a double,
    // 18446744073709551615 would round up to 18446744073709551616.
    obj.Add(L"min", std::numeric_limits<std::int64_t>::min());
    obj.Add(L"max", std::numeric_limits<std::uint64_t>::max());
    obj.Add(L"tenth", 0.1);
    // A whole real is written without a fraction, so the text "2" no longer tells it from an
    // integer.
    obj.Add(L"whole", 2.0);
    obj.Add(L"big", 1e300);
    obj.Add(L"neg", -0.5);
    // Reals get up to 17 significant digits, enough to read back the same double, which is why 0.1
    // shows its rounding in the last digit.
    EXPECT_EQ(obj.ToString(0),
              L"{\"min\":-9223372036854775808,\"max\":18446744073709551615,\"tenth\":0.10000000000000001,"
              L"\"whole\":2,\"big\":1.0000000000000001e+300,\"neg\":-0.5}");
    EXPECT_EQ(obj.ToString(JsonData::c_removeTrailingZeros),
              L"{\"min\":-9223372036854775808,\"max\":18446744073709551615,\"tenth\":0.1,"
              L"\"whole\":2,\"big\":1e+300,\"neg\":-0.5}");
}

TEST(JsonObject, NonFiniteRealsAreRefusedNamingTheirMember) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The finite "first" comes before "deep", and the object is later nested under "o": the error
    // must name the innermost member that holds the bad number, neither the one written earlier
    // nor the outer one.
    JsonObject inner;
    inner.Add(L"first", 1.5);
    inner.Add(L"deep", boost::json::array{1, -inf});
    // Filling an object takes several statements and a table entry must be an expression, so each
    // entry runs a lambda on the spot.
    const std::pair<JsonObject, std::wstring> cases[] = {
        {[&] { JsonObject o; o.Add(L"x", inf); return o; }(), L"Not a finite number: inf (member \"x\")."},
        {[&] { JsonObject o; o.Add(L"x", nan); return o; }(), L"Not a finite number: nan (member \"x\")."},
        {[&] { JsonObject o; o.Add(L"x", -nan); return o; }(), L"Not a finite number: -nan (member \"x\")."},
        {[&] { JsonObject o; o.Add(L"a", 1); o.Add(L"o", inner); return o; }(),
         L"Not a finite number: -inf (member \"deep\")."},
        // The member of the array, not the one written just before inside it.
        {[&] { JsonObject o; o.Add(L"list", boost::json::array{boost::json::object{{"first", 1.5}}, nan}); return o; }(),
         L"Not a finite number: nan (member \"list\")."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.second));
        // The refusal and its text must not depend on the layout, so the compact,
        // single-line-array and fully spread forms are all tried.
        for (const unsigned options : {0u, c_messageOptions, JsonData::c_prettyPrint}) {
            EXPECT_EQ(Testing::ThrownText([&] { c.first.ToString(options); }), c.second);
            // Comparing the text does not pin down the type of the exception, so the write is run
            // a second time for that.
            EXPECT_THROW(c.first.ToString(options), Utils::JsonError);
        }
    }
}

// Adding a name again appends a second member and leaves the first alone, unlike
// boost::json::object, which holds one value for a key. Size counts the repeat: three names, four
// members.
TEST(JsonObject, MembersKeepTheirOrderAndRepeats) {
    JsonObject obj;
    obj.Add(L"b", 1);
    obj.Add(L"a", 2);
    obj.Add(L"b", 3);
    obj.Add(L"n", nullptr);
    EXPECT_EQ(obj.ToString(0), L"{\"b\":1,\"a\":2,\"b\":3,\"n\":null}");
    EXPECT_EQ(obj.Size(), 4u);
}

TEST(JsonObject, OnlyObjectValuesMakeAnObject) {
    try {
        // The check sits in the constructor, so a number is refused before any object exists; the
        // line after it runs only if nothing was thrown.
        JsonObject obj{boost::json::value(5)};
        ADD_FAILURE() << "no exception";
    } catch (const Utils::JsonError& e) {
        EXPECT_EQ(e.Text(), L"Not an object.");
    }
    // Names inside a boost::json::object are UTF-8: the bytes C3 A9 must come out as the single
    // wide character U+00E9.
    const JsonObject copy{boost::json::value(boost::json::object{{"z", 1}, {"\xC3\xA9", "v"}})};
    EXPECT_EQ(copy.ToString(0), L"{\"z\":1,\"\u00E9\":\"v\"}");
}

TEST(JsonObject, TheWrittenTextReadsBack) {
    JsonObject obj = PartExample();
    // Mixes characters written as they are, a surrogate pair, short escapes and a numeric escape,
    // so the reader has to undo each kind.
    obj.Add(L"text", L"\u00E9 \U0001F600 \"q\" \\ \n \u0001");
    const Utils::JsonNode node(obj.ToString(c_messageOptions));
    EXPECT_EQ(node[L"text"].ValueToString(), L"\u00E9 \U0001F600 \"q\" \\ \n \u0001");
    // The dot in the path steps into the nested object.
    EXPECT_EQ(node[L"obj.a"].AsInt(), 1);
    EXPECT_EQ(node[L"list"].ToString(), L"[ 1, 2 ]");
}

// Text from UTF-16 peers may carry lone surrogates, which UTF-8 cannot hold: the string
// values keep them so that they leave as escapes, like any other surrogate unit.
TEST(JsonObject, LoneSurrogatesAreKeptAndEscaped) {
    // DC00 has no high unit before it and DBFF is followed by a letter, so both are lone, while
    // D83D DE00 between them is a real pair. The raw text shows that pair as the one character
    // U+1F600.
    const std::wstring text{L'a', wchar_t(0xDC00), L'b', wchar_t(0xD83D), wchar_t(0xDE00), wchar_t(0xDBFF), L'c'};
    JsonObject obj;
    obj.Add(L"s", text);
    // A lone unit one level down must survive the nesting as well.
    obj.Add(L"nested", [&] {
        JsonObject inner;
        inner.Add(L"t", std::wstring(1, wchar_t(0xD800)));
        return inner;
    }());
    EXPECT_EQ(obj.ToString(c_messageOptions),
              L"{\n    \"s\" : \"a\\uDC00b\\uD83D\\uDE00\\uDBFFc\",\n    \"nested\" : {\n        \"t\" : \"\\uD800\"\n "
              L"   }\n}");
    // Raw: nothing is escaped, and the lone units stay as they are.
    EXPECT_EQ(obj.ToString(JsonData::c_rawUtf8),
              L"{\"s\":\"a\xDC00"
              L"b\U0001F600\xDBFF"
              L"c\",\"nested\":{\"t\":\"\xD800\"}}");
}

// The escapes written for surrogate units read back as the same units: the text comes
// back whole.
TEST(JsonObject, WrittenSurrogatesReadBackAsTheyWere) {
    // The mixed cases catch wrong joining: with D800 before U+1F600 the text holds the escapes
    // D800, D83D, DE00, and the reader must leave the first alone and join the other two. A
    // reversed pair must stay two units in its order.
    const std::pair<const char*, std::wstring> cases[] = {
        {"lone high", {L'a', wchar_t(0xD800), L'b'}},
        {"lone high last", {L'a', wchar_t(0xDBFF)}},
        {"lone low", {wchar_t(0xDC00)}},
        {"reversed pair", {wchar_t(0xDE00), wchar_t(0xD83D)}},
        {"valid pair", {L'\U0001F600'}},
        {"lone high before a pair", {wchar_t(0xD800), L'\U0001F600'}},
        {"lone low after a pair", {L'\U0001F600', wchar_t(0xDC00)}},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        JsonObject obj;
        obj.Add(L"s", text);
        const std::wstring written = obj.ToString(c_messageOptions);
        EXPECT_EQ(Utils::JsonNode(written)[L"s"].ValueToString(), text) << testing::PrintToString(written);
    }
}

}  // namespace
