// Setting a reflected field from text by its name.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ObMeta/FieldAccess.h"
#include "ObMeta/ObMetaEnum.h"
#include "ObMeta/ObMetaInfo.h"
#include "ObMeta/ObjectBase.h"
#include "Utils/BadLexicalCast.h"

namespace FieldAccessTests {

using Cached = ObMeta::ObjectBaseCached<ObMeta::DefaultMetaCache>;

// A Mode that has not been set reads Off. The table test checks for Off after each case, so a
// write landing on the first m_shared field instead of the second would show.
OBMETA_SMART_ENUM(Mode, Off, On);

struct Base : Cached {
    std::int32_t m_inBase = 0;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_inBase);
        return info;
    }
};

struct Record : Base {
    std::int32_t m_x = 0;
    std::uint8_t m_byte = 0;
    std::int64_t m_big = 0;
    std::uint16_t m_small = 0;
    bool m_flag = false;
    std::string m_str;
    double m_d = 0;
    Mode m_mode;
    std::int32_t m_afterMode = 0;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        // The call is qualified with Base:: to switch off virtual dispatch. A plain CreateInfo()
        // would come back to this override and recurse without end.
        info->m_base = Base::CreateInfo();
        OBMETA_ADD_FIELD(info, m_x);
        OBMETA_ADD_FIELD(info, m_byte);
        OBMETA_ADD_FIELD(info, m_big);
        OBMETA_ADD_FIELD(info, m_small);
        OBMETA_ADD_FIELD(info, m_flag);
        OBMETA_ADD_FIELD(info, m_str);
        OBMETA_ADD_FIELD(info, m_d);
        // Two fields under one name: the smart enumeration is never matched, so the name
        // reaches the integer after it.
        info->AddField("m_shared", &m_mode);
        info->AddField("m_shared", &m_afterMode);
        return info;
    }
};

}  // namespace FieldAccessTests

namespace {

using FieldAccessTests::Record;
using SetFromText = ObMeta::FieldSetLexicalCastImpl<std::string, boost::is_integral>;

// Set and NotFound stand for the true and false results of FieldAccess, BadType and BadText for
// the two exceptions Access catches.
enum class Outcome { Set, NotFound, BadType, BadText };

// Folds the return value and both exceptions into one Outcome, so that a table row can name what
// it expects. An exception of another type passes through and fails the calling test.
Outcome Access(Record& record, const std::string& name, const std::string& text) {
    // The handler works on std::string, the type SetFromText is built with, so the text is copied
    // into a local string that it can take as a modifiable object.
    std::string value = text;
    try {
        return ObMeta::FieldAccess<SetFromText::Handler>(record, name, value) ? Outcome::Set : Outcome::NotFound;
    } catch (const ObMeta::FieldSetBadType& e) {
        EXPECT_EQ(e.Text(), L"FieldSetBadType");
        return Outcome::BadType;
    } catch (const BadLexicalCast&) {
        return Outcome::BadText;
    }
}

// The fields a case may change, as one comparable text.
std::string State(const Record& r) {
    // The order is fixed and the expected texts rely on it: m_inBase, m_x, m_byte, m_big, m_small,
    // m_flag, m_str, m_d, m_afterMode. std::to_string promotes m_byte to int, so a byte of 53
    // prints as "53" and not as the character 5. m_mode is not included and is checked on its own.
    return std::to_string(r.m_inBase) + "|" + std::to_string(r.m_x) + "|" + std::to_string(r.m_byte) + "|" +
           std::to_string(r.m_big) + "|" + std::to_string(r.m_small) + "|" + std::to_string(r.m_flag) + "|" + r.m_str +
           "|" + std::to_string(r.m_d) + "|" + std::to_string(r.m_afterMode);
}

TEST(ObMetaFieldAccess, SetsByNameOrRefuses) {
    struct Case {
        const char* m_name;
        const char* m_text;
        Outcome m_outcome;
        const char* m_state;  // after the call; every case starts from zeros
    };
    // The two bars side by side enclose the empty m_str, and 0.000000 is how std::to_string prints
    // a double of zero.
    const char* const zeros = "0|0|0|0|0|0||0.000000|0";
    // The numeric limits are tested from both sides: -2147483648 still fits m_x, while 2147483648
    // is one above its maximum and counts as bad text. For m_byte, "5" stores 53, the code of that
    // character, and "55" is refused because it has two characters.
    const Case cases[] = {
        {"m_x", "15", Outcome::Set, "0|15|0|0|0|0||0.000000|0"},
        {"m_x", "-2147483648", Outcome::Set, "0|-2147483648|0|0|0|0||0.000000|0"},
        {"m_big", "-9000000000", Outcome::Set, "0|0|0|-9000000000|0|0||0.000000|0"},
        {"m_small", "65535", Outcome::Set, "0|0|0|0|65535|0||0.000000|0"},
        // An 8-bit field takes one character as its code, not a number.
        {"m_byte", "5", Outcome::Set, "0|0|53|0|0|0||0.000000|0"},
        {"m_byte", "55", Outcome::BadText, zeros},
        {"m_foo", "15", Outcome::NotFound, zeros},
        {"M_X", "15", Outcome::NotFound, zeros},
        {"m_x", "abc", Outcome::BadText, zeros},
        {"m_x", "2147483648", Outcome::BadText, zeros},
        {"m_str", "15", Outcome::BadType, zeros},
        {"m_d", "1.5", Outcome::BadType, zeros},
        // Base-class fields are not searched.
        {"m_inBase", "15", Outcome::NotFound, zeros},
        {"m_shared", "4", Outcome::Set, "0|0|0|0|0|0||0.000000|4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m_name << " = " << c.m_text);
        Record record;
        EXPECT_EQ(Access(record, c.m_name, c.m_text), c.m_outcome);
        // The whole state is compared for refusals too, so a call that reports an error but has
        // already changed a field is caught.
        EXPECT_EQ(State(record), c.m_state);
        EXPECT_EQ(record.m_mode.ToString(), "Off");
    }
}

TEST(ObMetaFieldAccess, FlagTexts) {
    for (const char* text : {"1", "T", "TRUE", "t", "true", "True"}) {
        Record record;
        EXPECT_EQ(Access(record, "m_flag", text), Outcome::Set) << text;
        EXPECT_TRUE(record.m_flag) << text;
    }
    for (const char* text : {"0", "F", "FALSE", "f", "false", "False"}) {
        Record record;
        // Starting from true makes the write visible, since a new record's flag is already false.
        record.m_flag = true;
        EXPECT_EQ(Access(record, "m_flag", text), Outcome::Set) << text;
        EXPECT_FALSE(record.m_flag) << text;
    }
    // Capitals matter: "tRUE" is refused though "TRUE", "True" and "true" are accepted. A number
    // other than 0 or 1 is refused as well.
    for (const char* text : {"yes", "", "tRUE", "2"}) {
        Record record;
        EXPECT_EQ(Access(record, "m_flag", text), Outcome::BadText) << text;
        EXPECT_FALSE(record.m_flag) << text;
    }
}

// FieldSet gives the same false for an unknown name and for a field of a refused type, where
// FieldAccess with this handler tells them apart by throwing FieldSetBadType.
TEST(ObMetaFieldAccess, FieldSetAnswersFalseForRefusedKinds) {
    Record record;
    EXPECT_TRUE(ObMeta::FieldSet(record, "m_x", "15"));
    EXPECT_EQ(record.m_x, 15);
    EXPECT_FALSE(ObMeta::FieldSet(record, "m_foo", "15"));
    EXPECT_FALSE(ObMeta::FieldSet(record, "m_str", "15"));
    EXPECT_EQ(record.m_str, "");
    // A text that does not convert is an error of the text, not of the field.
    EXPECT_THROW(static_cast<void>(ObMeta::FieldSet(record, "m_x", "abc")), BadLexicalCast);
    // The 15 from the first call is still there, so the failed conversion did not reset or partly
    // write the field.
    EXPECT_EQ(record.m_x, 15);
}

}  // namespace
