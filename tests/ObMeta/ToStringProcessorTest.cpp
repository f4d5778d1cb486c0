// The to-string processor's layout of reflected records.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ObMeta/ObMetaDispatcher.h"
#include "ObMeta/ObMetaEnum.h"
#include "ObMeta/ObMetaInfo.h"
#include "ObMeta/ObMetaToStringProcessor.h"
#include "ObMeta/ObjectBase.h"
#include "Utils/ByteArray.h"

// A named namespace: the type line shows "Demo::Item".
namespace Demo {

using Cached = ObMeta::ObjectBaseCached<ObMeta::DefaultMetaCache>;

// Printed by name, as in "m_kind: kRed", in contrast to the plain enumeration Level below.
OBMETA_SMART_ENUM(Kind, kRed, kGreen);

// Its single field ends up in a nameless block of its own at the top of an Item's text.
struct ItemBase : Cached {
    std::int32_t m_id = 0;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_id);
        return info;
    }
};

// Used both as a single nested field and as a vector element, since the two are laid out
// differently.
struct Pos : Cached {
    double m_x = 0;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_x);
        return info;
    }
};

// The text follows the order of the OBMETA_ADD_FIELD calls and not that of the members, so
// reordering those calls changes the expected output.
struct Item : ItemBase {
    std::string m_name;
    bool m_on = false;
    std::vector<std::int32_t> m_values;
    Pos m_pos;
    std::vector<Pos> m_points;
    std::vector<std::int32_t> m_empty;
    Utils::ByteArray m_raw;
    Kind m_kind;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        // The qualified name is essential: a plain CreateInfo() would call this same override
        // again without end.
        info->m_base = ItemBase::CreateInfo();
        OBMETA_ADD_FIELD(info, m_name);
        OBMETA_ADD_FIELD(info, m_on);
        OBMETA_ADD_FIELD(info, m_values);
        OBMETA_ADD_FIELD(info, m_pos);
        OBMETA_ADD_FIELD(info, m_points);
        OBMETA_ADD_FIELD(info, m_empty);
        OBMETA_ADD_FIELD(info, m_raw);
        OBMETA_ADD_FIELD(info, m_kind);
        return info;
    }
};

// Has no fields but still returns a description, because a null one is a fatal error.
struct Nothing : Cached {
    std::shared_ptr<ObMeta::Info> CreateInfo() override { return std::make_shared<ObMeta::Info>(this); }
};

// A plain enumeration has no table of names to print from, so its integer appears: High prints as
// 9.
enum class Level : std::int32_t { Low = 1, High = 9 };

struct Values : Cached {
    std::uint8_t m_byte = 0;
    std::int16_t m_i16 = 0;
    std::int64_t m_i64 = 0;
    std::uint16_t m_u16 = 0;
    std::uint32_t m_u32 = 0;
    std::uint64_t m_u64 = 0;
    float m_f = 0;
    double m_d = 0;
    std::wstring m_wide;
    std::string m_narrow;
    Level m_level = Level::Low;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_byte);
        OBMETA_ADD_FIELD(info, m_i16);
        OBMETA_ADD_FIELD(info, m_i64);
        OBMETA_ADD_FIELD(info, m_u16);
        OBMETA_ADD_FIELD(info, m_u32);
        OBMETA_ADD_FIELD(info, m_u64);
        OBMETA_ADD_FIELD(info, m_f);
        OBMETA_ADD_FIELD(info, m_d);
        OBMETA_ADD_FIELD(info, m_wide);
        OBMETA_ADD_FIELD(info, m_narrow);
        OBMETA_ADD_FIELD(info, m_level);
        return info;
    }
};

// Holds nothing but the byte array, so a test can compare the whole output around each dump.
struct Bytes : Cached {
    Utils::ByteArray m_raw;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_raw);
        return info;
    }
};

// A nested record with a text of its own prints it on the field's line.
struct Told : Cached {
    // Described like any other field, yet absent from the output, because the record's own text
    // replaces the walk through its fields.
    std::int32_t m_hidden = 0;
    std::optional<std::wstring> ToStringOverride() override { return L"<told>"; }
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_hidden);
        return info;
    }
};

struct HoldsTold : Cached {
    Told m_told;
    // Follows the nested record to show that the walk goes on normally after an overridden text.
    std::int32_t m_after = 3;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_told);
        OBMETA_ADD_FIELD(info, m_after);
        return info;
    }
};

}  // namespace Demo

namespace {

// Prints one record with a fresh processor, so nothing from an earlier call gets into the text.
// The indent is the unit repeated for each level.
std::wstring Print(ObMeta::ObjectBase& record, const std::wstring& indent = L"   ") {
    ObMeta::ObMetaToStringProcessor proc;
    proc.m_indent = indent;
    ObMeta::DispatchMeta(&record, proc, true);
    // Every level opened during the walk must have been closed again. The check does not stop the
    // test, so the text is still returned and compared.
    EXPECT_EQ(proc.m_level, 0u);
    return proc.m_stream.str();
}

// Some members are left alone on purpose: m_empty gives the "[0]" form, and the first of the two
// points keeps 0 and prints as "m_x: 0".
Demo::Item MakeItem() {
    Demo::Item item;
    item.m_id = 7;
    item.m_name = "ab";
    item.m_on = true;
    item.m_values = {1, 2};
    item.m_pos.m_x = 1.5;
    item.m_points.resize(2);
    item.m_points[1].m_x = 2.25;
    const unsigned char raw[] = {0, 1, 2};
    item.m_raw = Utils::ByteArray(raw, sizeof(raw), sizeof(raw));
    item.m_kind = Demo::Kind::kRed;
    return item;
}

// Byte i has the value i, so a dump shows at once which bytes were printed and where it was cut.
Utils::ByteArray Sequence(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(i);
    return Utils::ByteArray(bytes);
}

// Fixes the layout to the character. A nested record's brace gets its level's indent even though
// it follows the field name, so "m_pos:" is followed by one blank plus the three of the unit.
// Vector elements start on their own lines, with a comma after each but the last, and the vector's
// size stands in brackets after the name.
TEST(ObMetaToStringProcessor, PrintsTheDemoItemVerbatim) {
    Demo::Item item = MakeItem();
    EXPECT_EQ(Print(item),
              L"type = Demo::Item: {\n"
              L"   {\n"
              L"      m_id: 7\n"
              L"   }\n"
              L"   m_name: \"ab\"\n"
              L"   m_on: true\n"
              L"   m_values[2]: [\n"
              L"      1,\n"
              L"      2\n"
              L"   ]\n"
              L"   m_pos:    {\n"
              L"      m_x: 1.5\n"
              L"   }\n"
              L"   m_points[2]: [\n"
              L"      {\n"
              L"         m_x: 0\n"
              L"      },\n"
              L"      {\n"
              L"         m_x: 2.25\n"
              L"      }\n"
              L"   ]\n"
              L"   m_empty[0]: [\n"
              L"   ]\n"
              L"   m_raw: [3] \"00 01 02 \"\n"
              L"   m_kind: kRed\n"
              L"}\n");
}

TEST(ObMetaToStringProcessor, EmptyRecordAndEmptyIndentUnit) {
    Demo::Nothing nothing;
    EXPECT_EQ(Print(nothing), L"type = Demo::Nothing: {\n}\n");
    Demo::Item item = MakeItem();
    const std::wstring flat = Print(item, L"");
    // With an empty unit only the single blank after the colon is left before the brace.
    EXPECT_NE(flat.find(L"\nm_pos: {\nm_x: 1.5\n}\n"), std::wstring::npos) << flat;
    // No line may begin with a blank, which shows that all indentation comes from m_indent and
    // none is hard-coded.
    EXPECT_EQ(flat.find(L"\n "), std::wstring::npos) << flat;
}

TEST(ObMetaToStringProcessor, ValueTexts) {
    Demo::Values v;
    // 65 is also the code of 'A'; the byte must come out as a number and not as a character.
    v.m_byte = 65;
    v.m_i16 = -32768;
    // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal,
    // so the minimum cannot be spelled directly.
    v.m_i64 = -9223372036854775807LL - 1;
    v.m_u16 = 65535;
    v.m_u32 = 4294967295u;
    v.m_u64 = 18446744073709551615ull;
    v.m_f = 1.56f;
    // Floating-point values are printed with six significant digits, which turns a third into
    // 0.333333.
    v.m_d = 1.0 / 3;
    // Quotes and line breaks inside a text are printed as they are, without escapes, so the output
    // is meant for reading and cannot be parsed back reliably.
    v.m_wide = L"say \"hi\"\nnow";
    // The first two byte pairs are valid UTF-8 and become one character each. The lone 0x80 at the
    // end is not valid and comes out as the character with that same number, so one bad byte does
    // not lose the rest.
    v.m_narrow = "gr\xc3\xbc\xc3\x9f \x80";
    v.m_level = Demo::Level::High;
    EXPECT_EQ(Print(v),
              L"type = Demo::Values: {\n"
              L"   m_byte: 65\n"
              L"   m_i16: -32768\n"
              L"   m_i64: -9223372036854775808\n"
              L"   m_u16: 65535\n"
              L"   m_u32: 4294967295\n"
              L"   m_u64: 18446744073709551615\n"
              L"   m_f: 1.56\n"
              L"   m_d: 0.333333\n"
              L"   m_wide: \"say \"hi\"\nnow\"\n"
              L"   m_narrow: \"gr\u00fc\u00df \u0080\"\n"
              L"   m_level: 9\n"
              L"}\n");
}

TEST(ObMetaToStringProcessor, ByteArrayDumps) {
    struct Case {
        Utils::ByteArray m_bytes;
        std::wstring m_expected;
    };
    // The limit lies at 20 bytes: 20 are shown in full, while 21 give the first 20 and "...", with
    // the true size still in the brackets. An array built from the size 4 alone counts as empty.
    const Case cases[] = {
        {Utils::ByteArray(), L"[0] \"\""},
        {Utils::ByteArray(std::size_t{4}), L"[0] \"\""},
        {Sequence(20), L"[20] \"00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 \""},
        {Sequence(21), L"[21] \"00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 ...\""},
        // Bytes above 0x7f are two digits, never sign-extended.
        {Utils::ByteArray(std::string("\x80\xff")), L"[2] \"80 ff \""},
    };
    for (const Case& c : cases) {
        Demo::Bytes record;
        record.m_raw = c.m_bytes;
        EXPECT_EQ(Print(record), L"type = Demo::Bytes: {\n   m_raw: " + c.m_expected + L"\n}\n");
    }
}

TEST(ObMetaToStringProcessor, NestedRecordWithItsOwnText) {
    Demo::HoldsTold record;
    // The nested text takes the place of the whole block, so neither braces nor m_hidden appear.
    EXPECT_EQ(Print(record), L"type = Demo::HoldsTold: {\n   m_told: <told>\n   m_after: 3\n}\n");
}

// The processor keeps its stream between dispatches: a caller who wants only the second record
// needs a new processor.
TEST(ObMetaToStringProcessor, ASecondRecordIsAppended) {
    Demo::Nothing nothing;
    ObMeta::ObMetaToStringProcessor proc;
    ObMeta::DispatchMeta(&nothing, proc, true);
    ObMeta::DispatchMeta(&nothing, proc, true);
    EXPECT_EQ(proc.m_stream.str(), L"type = Demo::Nothing: {\n}\ntype = Demo::Nothing: {\n}\n");
}

}  // namespace
