#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <boost/json/array.hpp>

#include "Utils/JsonNode.h"
#include "Utils/JsonObject.h"
#include "Utils/StringUtils.h"
#include "Utils/Utf8Text.h"

namespace {

using Utils::JsonData;
using Utils::JsonNode;
using Utils::JsonObject;

// What reading a text gives, as one line: the compact tree and every member's value as
// text (wide, and UTF-8 as the wide text keeps it), or the Error.
template <class Text>
std::wstring ReadOutcome(const Text& text, const Utils::JsonReader::Limits& limits = {}) {
    try {
        const JsonNode node(text, limits);
        std::wstring out = node.ToString();
        for (const JsonNode& child : node.Children()) {
            try {
                const std::wstring value = child.ValueToString();
                out += L" | " + value;
                if (Utils::WideToUtf8KeepingSurrogates(value) != child.ValueToUtf8()) out += L" (UTF-8 differs)";
            } catch (const JsonNode::Error& e) {
                out += L" | " + e.Text();
                try {
                    static_cast<void>(child.ValueToUtf8());
                    out += L" (UTF-8 read)";
                } catch (const JsonNode::Error& again) {
                    if (again.Text() != e.Text()) out += L" (UTF-8 error differs)";
                }
            }
        }
        return out;
    } catch (const JsonNode::Error& e) {
        return L"error: " + e.Text();
    }
}

// A UTF-8 text reads as its wide text does: the same tree, values and errors, positions
// counted in characters, malformed bytes dropped.
TEST(JsonUtf8, ATextReadsAsItsWideText) {
    const std::string cases[] = {
        R"({"ver": "1.1", "type": "send", "id": 7, "data": "caf\u00e9 \ud83d\ude00", "n": 1.5, "b": true})",
        "{\"data\": \"h\xC3\xA9llo \xF0\x9F\x98\x80\", \"\xC3\xA9\": 2}",
        R"({"lone": "a\ud800b", "low": "\udc00", "pair": "\ud83d\ude00", "reversed": "\ude00\ud83d"})",
        R"({"nested": {"a": [1, 2, {"b": null}]}, "o": {}, "x": null})",
        "// comment\n{\"a\": 1 /* more */}",
        "{\"a\": \"x\xFFy\"}",                     // a stray byte: dropped
        "{\"\xC3\xA9\xE2\x82\": 1, }",             // truncated character, then a syntax error
        "{\"a\": \"caf\xC3\xA9\",\n \"b\": tru}",  // a column after non-ASCII text
        "[1, 2",
        "\"scalar\"",
        "",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(ReadOutcome(std::string_view(text)), ReadOutcome(Utils::Utf8ToWide(text)));
    }
}

TEST(JsonUtf8, TheLengthLimitCountsCharacters) {
    Utils::JsonReader::Limits limits;
    limits.maxTextLength = 11;
    const std::string fits = "{\"a\":\"\xC3\xA9\xC3\xA9\xC3\xA9\"}";  // 11 characters, 14 bytes
    const std::string over = "{\"a\":\"\xC3\xA9\xC3\xA9\xC3\xA9x\"}";
    EXPECT_EQ(ReadOutcome(std::string_view(fits), limits), ReadOutcome(Utils::Utf8ToWide(fits), limits));
    EXPECT_EQ(ReadOutcome(std::string_view(fits), limits).rfind(L"{ ", 0), 0u);
    EXPECT_EQ(ReadOutcome(std::string_view(over), limits), ReadOutcome(Utils::Utf8ToWide(over), limits));
    EXPECT_EQ(ReadOutcome(std::string_view(over), limits).rfind(L"error: ", 0), 0u);
}

// The UTF-8 a writer gives is the UTF-8 of its wide text, byte for byte, whatever the
// options and the texts.
TEST(JsonUtf8, WrittenTextIsTheUtf8OfTheWideText) {
    JsonObject inner;
    inner.Add(L"t", std::wstring(1, wchar_t(0xD800)));
    inner.Add(L"caf\u00e9", L"\u0436");
    JsonObject obj;
    obj.Add(L"ver", L"1.1");
    obj.Add(L"id", -42);
    obj.Add(L"u", std::uint64_t{18446744073709551615u});
    obj.Add(L"r", 0.1);
    obj.Add(L"flag", false);
    obj.Add(L"none", nullptr);
    obj.Add(L"ctl", std::wstring{L'\t', L'"', L'\\', L'\x01', L'\x7F', wchar_t(0x85), L'\b', L'\f', L'\r', L'\n'});
    obj.Add(L"lone", std::wstring{L'a', wchar_t(0xDC00), L'b', wchar_t(0xD83D), wchar_t(0xDE00), wchar_t(0xDBFF)});
    obj.Add(L"wide", L"\u00e9\u20ac\U0001F600 \u0436");
    obj.Add(L"utf8", Utils::Utf8Text::FromBytes("x\xED\xA0\x80y\xF0\x9F\x98\x80z\xFF"));
    obj.Add(L"key \"quoted\" \x01", L"");
    obj.Add(L"list", boost::json::array{1, "two", 3.5});
    obj.Add(L"mixed", boost::json::array{boost::json::array{}, 1});
    obj.Add(L"inner", inner);
    const unsigned options[] = {
        0,
        JsonData::c_prettyPrint,
        JsonData::c_singleLineArrays,
        JsonData::c_removeTrailingZeros,
        JsonData::c_escapeNonAscii,
        JsonData::c_rawUtf8,
        JsonData::c_singleLineArrays | JsonData::c_escapeNonAscii,
    };
    for (const unsigned o : options) {
        SCOPED_TRACE(o);
        EXPECT_EQ(obj.ToUtf8(o), Utils::WideToUtf8(obj.ToString(o)));
    }
}

// The writer looks at long values several bytes at a time: a character to escape, or one
// beyond ASCII, is found at every position of such a look, at the edges of the plain range
// too, and the plain bytes around it go out as they are.
TEST(JsonUtf8, EveryCharacterToEscapeIsFoundWhereverItSits) {
    const std::string specials[] = {std::string(1, '\0'), "\x1F", "\"", "\\", "\x7F", "\xC2\x85", "\xC3\xA9",
                                    "\xED\xA0\x80", "\xFF", " ", "~", "!", "#", "[", "]"};
    for (const std::string& special : specials) {
        // Every place in a block of sixteen and one of eight, and in the tail after them.
        for (std::size_t at = 0; at < 40; ++at) {
            std::string text(42, 'a');
            text.insert(at, special);
            JsonObject obj;
            obj.Add(L"v", Utils::Utf8Text::FromBytes(text));
            for (const unsigned o : {0u, JsonData::c_escapeNonAscii}) {
                EXPECT_EQ(obj.ToUtf8(o), Utils::WideToUtf8(obj.ToString(o)))
                    << Utils::WideToUtf8(obj.ToString(JsonData::c_escapeNonAscii)) << " at " << at;
            }
        }
    }
}

TEST(JsonUtf8, NamesAreWrittenAsTheWideWriterWritesThem) {
    const std::wstring names[] = {L"data",     L"id_orig", L"",         L"q\"uote", L"back\\slash", L"tab\t",
                                  L"\u00e9t\u00e9", L"ctl\x01", L"del\x7F", L"c1\x85",   L"\U0001F600"};
    for (const std::wstring& name : names) {
        JsonObject obj;
        obj.Add(name, 1);
        for (const unsigned o : {0u, JsonData::c_escapeNonAscii}) {
            EXPECT_EQ(obj.ToUtf8(o), Utils::WideToUtf8(obj.ToString(o))) << Utils::WideToUtf8(obj.ToString(o));
        }
    }
}

TEST(JsonUtf8, TextsKeepTheirFormAndCompareAsWideTexts) {
    const std::wstring lone{L'a', wchar_t(0xD800)};
    const Utils::Utf8Text fromWide(lone);
    EXPECT_EQ(fromWide.Bytes(), "a\xED\xA0\x80");
    EXPECT_EQ(fromWide.Wide(), lone);
    EXPECT_EQ(fromWide.ValidUtf8(), "a");
    EXPECT_EQ(fromWide, lone);
    EXPECT_EQ(fromWide, Utils::Utf8Text::FromBytes("a\xED\xA0\x80"));
    EXPECT_EQ(Utils::Utf8Text(L"\u00e9"), L"\u00e9");
    EXPECT_FALSE(Utils::Utf8Text(L"x") == L"y");
    EXPECT_TRUE(Utils::Utf8Text().Empty());
}

}  // namespace
