/*
 * Checks how reflected records are turned into MessagePack bytes and read back: the exact bytes
 * written, the records recovered, and the error raised for each refused input. A record's
 * CreateInfo lists its fields, and the serializer follows that list, writing a tag before each
 * simple value and a count at the head of each vector. Expected bytes are kept as spaced hex text,
 * with Hex converting output for comparison and FromHex converting cases into input. Records of a
 * single field isolate one kind of value, while larger ones test order, nesting and the growth of
 * the output array.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <msgpack/object_fwd.hpp>
#include <msgpack/unpack_decl.hpp>
#include <msgpack/unpack_exception.hpp>

#include "ESS/Exceptions.h"
#include "ObMeta/ObMetaMsgpackSerializer.h"
#include "ReflectionRecords.h"
#include "Utils/ByteArray.h"
#include "Utils/StringUtils.h"

namespace {

using namespace ObMetaTesting;
using ObMeta::ObMetaMsgpackSerializer;

// A record of one field of type T.
template <class T>
struct One : Cached {
    // The braces value-initialise the field, so a number starts at zero instead of being
    // indeterminate when a record is created only to be read into.
    T m_v{};
    One() = default;
    explicit One(T v) : m_v(v) {}
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_v);
        return info;
    }
};

// Each byte becomes two capital digits, high half first, with a space between bytes but none at
// either end: 01 CC 80 gives "01 CC 80". Bytes before from are skipped, and a from at or past the
// size gives an empty text.
std::string Hex(const Utils::ByteArray& bytes, std::size_t from = 0) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = from; i < bytes.Size(); ++i) {
        if (!out.empty()) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

// The inverse of Hex. Spaces may stand anywhere between pairs, also in front, but not inside one,
// and a single digit left at the end is ignored because the loop needs two characters.
Utils::ByteArray FromHex(const std::string& hex) {
    // Two digits make one byte, so half the text's length is always enough room. The extra one
    // asks for a byte of room even for an empty text, which keeps that case apart from the null
    // array tested separately.
    Utils::ByteArray out(hex.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        const auto byte = static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        out.Append(&byte, 1, true);
        i += 2;
    }
    return out;
}

std::string Encoded(const ObMeta::ObjectBase& obj) {
    Utils::ByteArray out;
    ObMetaMsgpackSerializer::Serialize(obj, out);
    return Hex(out);
}

template <class T>
std::string EncodedOne(T v) {
    // Callers name T explicitly, because a literal would deduce its own type: 0 would become an
    // int and be written with tag 03 instead of 01.
    return Encoded(One<T>(v));
}

std::string Repeated(std::size_t n) { return std::string(n, 'x'); }

template <class Text>
Text Times(const Text& piece, std::size_t n) {
    Text out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}
// A literal passed to the template would deduce an array type, which a function cannot return.
// These overloads wrap it in a string first, and the inner call then picks the template.
std::string Times(const char* piece, std::size_t n) { return Times(std::string(piece), n); }
std::wstring Times(const wchar_t* piece, std::size_t n) { return Times(std::wstring(piece), n); }

std::string HexOfX(std::size_t n) {
    std::string out;
    // Each piece starts with its space, so the result can be appended directly to a header, as in
    // "0A A1" + " 78".
    for (std::size_t i = 0; i < n; ++i) out += " 78";
    return out;
}

// ---------------------------------------------------------------------------------------
// The writer, byte for byte

TEST(ObMetaMsgPackWrite, FixedForms) {
    // Wide text is counted in UTF-16 units, not characters. U+1F600 lies above FFFF, so F600, what
    // remains after taking off 10000, is split into 3D and 200, giving the units D83D and DE00.
    // Ninety such characters therefore have a count of 180, written CC B4. The cases with 0x110000
    // and 0x10FFFF rely on a wchar_t wider than 16 bits.
    struct Case {
        std::string actual;
        std::string expected;
    };
    // The first byte of each expected text is the tag of the field's kind, and the value follows
    // in the shortest integer form that holds it. Negative values down to -32 fit in one byte; -33
    // needs D0 and then DF, which is 256 - 33 = 223. Values from zero up use the unsigned forms
    // even in signed fields, so an int16 of 128 is CC 80, not D1 00 80. The tag comes from the
    // declared type, not from the value's size.
    const Case cases[] = {
        // integers at each width boundary
        {EncodedOne<std::uint8_t>(0), "01 00"},
        {EncodedOne<std::uint8_t>(127), "01 7F"},
        {EncodedOne<std::uint8_t>(128), "01 CC 80"},
        {EncodedOne<std::uint8_t>(255), "01 CC FF"},
        {EncodedOne<std::int16_t>(-1), "02 FF"},
        {EncodedOne<std::int16_t>(-32), "02 E0"},
        {EncodedOne<std::int16_t>(-33), "02 D0 DF"},
        {EncodedOne<std::int16_t>(-128), "02 D0 80"},
        {EncodedOne<std::int16_t>(-129), "02 D1 FF 7F"},
        {EncodedOne<std::int16_t>(-32768), "02 D1 80 00"},
        {EncodedOne<std::int16_t>(128), "02 CC 80"},
        {EncodedOne<std::int16_t>(256), "02 CD 01 00"},
        {EncodedOne<std::int16_t>(32767), "02 CD 7F FF"},
        {EncodedOne<std::int32_t>(-33), "03 D0 DF"},
        {EncodedOne<std::int32_t>(65535), "03 CD FF FF"},
        {EncodedOne<std::int32_t>(65536), "03 CE 00 01 00 00"},
        {EncodedOne<std::int32_t>(-32769), "03 D2 FF FF 7F FF"},
        {EncodedOne<std::int32_t>(std::numeric_limits<std::int32_t>::min()), "03 D2 80 00 00 00"},
        {EncodedOne<std::int32_t>(std::numeric_limits<std::int32_t>::max()), "03 CE 7F FF FF FF"},
        {EncodedOne<std::int64_t>(-2147483649LL), "04 D3 FF FF FF FF 7F FF FF FF"},
        {EncodedOne<std::int64_t>(std::numeric_limits<std::int64_t>::min()), "04 D3 80 00 00 00 00 00 00 00"},
        {EncodedOne<std::int64_t>(4294967296LL), "04 CF 00 00 00 01 00 00 00 00"},
        {EncodedOne<std::int64_t>(std::numeric_limits<std::int64_t>::max()), "04 CF 7F FF FF FF FF FF FF FF"},
        {EncodedOne<std::uint16_t>(65535), "05 CD FF FF"},
        {EncodedOne<std::uint32_t>(65536), "06 CE 00 01 00 00"},
        {EncodedOne<std::uint32_t>(4294967295u), "06 CE FF FF FF FF"},
        {EncodedOne<std::uint64_t>(4294967296ULL), "07 CF 00 00 00 01 00 00 00 00"},
        {EncodedOne<std::uint64_t>(std::numeric_limits<std::uint64_t>::max()), "07 CF FF FF FF FF FF FF FF FF"},
        // flags as the integers 0 and 1
        {EncodedOne<bool>(false), "00 00"},
        {EncodedOne<bool>(true), "00 01"},
        // floating point always at full width
        {EncodedOne<float>(1.0f), "08 CA 3F 80 00 00"},
        {EncodedOne<double>(1.0), "09 CB 3F F0 00 00 00 00 00 00"},
        {EncodedOne<float>(0.0f), "08 CA 00 00 00 00"},
        // raw headers: no one-byte length form
        {EncodedOne<std::string>(""), "0A A0"},
        {EncodedOne<std::string>(Repeated(31)), "0A BF" + HexOfX(31)},
        {EncodedOne<std::string>(Repeated(32)), "0A DA 00 20" + HexOfX(32)},
        {EncodedOne<std::string>(Repeated(255)), "0A DA 00 FF" + HexOfX(255)},
        {EncodedOne<std::string>(Repeated(65535)).substr(0, 11), "0A DA FF FF"},
        {EncodedOne<std::string>(Repeated(65536)).substr(0, 17), "0A DB 00 01 00 00"},
        // wide text as UTF-16 code units
        {EncodedOne<std::wstring>(L"H\u00e9"), "0B 02 48 CC E9"},
        {EncodedOne<std::wstring>(L""), "0B 00"},
        {EncodedOne<std::wstring>(L"\U0001F600"), "0B 02 CD D8 3D CD DE 00"},
        {EncodedOne<std::wstring>(L"\u20ac"), "0B 01 CD 20 AC"},
        // values without a UTF-16 form are left out, and not counted
        {EncodedOne<std::wstring>({L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF), L'b'}), "0B 02 61 62"},
        {EncodedOne<std::wstring>({static_cast<wchar_t>(0x110000), static_cast<wchar_t>(0x10FFFF)}),
         "0B 02 CD DB FF CD DF FF"},
        // longer than the writer's batch of units, in each form
        {EncodedOne<std::wstring>(std::wstring(256, L'x')), "0B CD 01 00" + HexOfX(256)},
        {EncodedOne<std::wstring>(std::wstring(300, L'x')), "0B CD 01 2C" + HexOfX(300)},
        {EncodedOne<std::wstring>(std::wstring(255, L'x') + L"\u00e9"), "0B CD 01 00" + HexOfX(255) + " CC E9"},
        {EncodedOne<std::wstring>(std::wstring(100, L'\u20ac')), "0B 64" + Times(" CD 20 AC", 100)},
        {EncodedOne<std::wstring>(Times(L"\U0001F600", 90)), "0B CC B4" + Times(" CD D8 3D CD DE 00", 90)},
        // byte arrays: null and empty alike
        {EncodedOne<Utils::ByteArray>(Utils::ByteArray()), "0C 00"},
        {EncodedOne<Utils::ByteArray>(Utils::ByteArray(std::size_t{8})), "0C 00"},
        {EncodedOne<Utils::ByteArray>(Utils::ByteArray("\xDE\xAD", 2, 0)), "0C 02 A2 DE AD"},
        // enumerations: the integer, not the index or the name
        {EncodedOne<Plain>(Plain::C), "0D FD"},
        {EncodedOne<Plain>(Plain::B), "0D 07"},
        {EncodedOne<Sparse>(Sparse(Sparse::Second)), "0E 02"},
        {EncodedOne<Sparse>(Sparse(Sparse::First)), "0E 05"},
        // vectors: the count, then tagged simple elements or untagged records
        {EncodedOne<std::vector<std::int32_t>>({}), "0F 00"},
        {EncodedOne<std::vector<std::int32_t>>({1, -1}), "0F 02 03 01 03 FF"},
        {EncodedOne<std::vector<Plain>>({Plain::B}), "0F 01 0D 07"},
        {EncodedOne<std::vector<std::string>>({"a", ""}), "0F 02 0A A1 61 0A A0"},
    };
    // The expectations do not stop the loop, so one run reports every mismatch, and the tag at the
    // front of the printed hex tells which kind failed.
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(ObMetaMsgPackWrite, RecordsAreTheirFieldsInDescribedOrder) {
    struct Mixed : Cached {
        std::uint8_t m_u8 = 200;
        std::string m_s = "abc";
        bool m_b = true;
        std::vector<std::int32_t> m_v{1, -1};
        std::shared_ptr<ObMeta::Info> CreateInfo() override {
            auto info = std::make_shared<ObMeta::Info>(this);
            OBMETA_ADD_FIELD(info, m_u8);
            OBMETA_ADD_FIELD(info, m_s);
            OBMETA_ADD_FIELD(info, m_b);
            OBMETA_ADD_FIELD(info, m_v);
            return info;
        }
    };
    // 01 CC C8 is the 200, 0A A3 61 62 63 is "abc", and 00 01 is the flag. 0F 02 opens a vector of
    // two, whose elements 03 01 and 03 FF each repeat the int32 tag.
    EXPECT_EQ(Encoded(Mixed()), "01 CC C8 0A A3 61 62 63 00 01 0F 02 03 01 03 FF");

    // The base's field first: GrandBase::m_g, then Base::m_b.
    Base b;
    b.m_g = 5;
    EXPECT_EQ(Encoded(b), "03 05 00 00");

    // A nested record contributes its fields in place; records in vectors carry no tag;
    // a record without fields contributes nothing.
    struct Outer : Cached {
        std::int32_t m_first = 1;
        Inner m_inner;
        Empty m_empty;
        std::vector<Inner> m_inners;
        std::shared_ptr<ObMeta::Info> CreateInfo() override {
            auto info = std::make_shared<ObMeta::Info>(this);
            OBMETA_ADD_FIELD(info, m_first);
            OBMETA_ADD_FIELD(info, m_inner);
            OBMETA_ADD_FIELD(info, m_empty);
            OBMETA_ADD_FIELD(info, m_inners);
            return info;
        }
    } outer;
    outer.m_inner.m_a = 2;
    outer.m_inner.m_s = "z";
    outer.m_inners.resize(2);
    outer.m_inners[1].m_a = -1;
    // 03 01 is m_first, and 03 02 0A A1 7A is m_inner with no mark that a record begins or ends.
    // m_empty leaves no trace. After 0F 02 come the two inner records, 03 00 0A A0 and 03 FF 0A
    // A0. A reader can only find the borders by knowing the same description.
    EXPECT_EQ(Encoded(outer), "03 01 03 02 0A A1 7A 0F 02 03 00 0A A0 03 FF 0A A0");
    // An object without fields gives no bytes at all, not an empty container.
    EXPECT_EQ(Encoded(Empty()), "");
}

TEST(ObMetaMsgPackWrite, AppendsBehindWhatTheArrayHolds) {
    Utils::ByteArray out(std::size_t{25}, 0xAB, 0);
    const unsigned char* before = out.Data();
    ObMetaMsgpackSerializer::Serialize(One<std::int32_t>(7), out);
    // The 25 bytes already present are kept and the record adds two, the tag 03 and the value 07.
    EXPECT_EQ(out.Size(), 27u);
    // Starting at index 23 shows the last two old bytes next to the new ones, so an overwritten or
    // shifted border would be seen.
    EXPECT_EQ(Hex(out, 23), "AB AB 03 07");
    EXPECT_NE(out.Data(), before);  // grown once, into new storage

    // An array with room left keeps its storage.
    Utils::ByteArray roomy(std::size_t{64});
    // One byte is in use out of the 64 asked for, so the two new ones fit without moving the data.
    roomy.Append("\x01", 1, false);
    const unsigned char* storage = roomy.Data();
    ObMetaMsgpackSerializer::Serialize(One<std::int32_t>(7), roomy);
    EXPECT_EQ(Hex(roomy), "01 03 07");
    EXPECT_EQ(roomy.Data(), storage);
}

// Values before, inside and after one text, so the text's length decides where the writer
// hands its gathered bytes on.
struct AroundText : Cached {
    std::vector<std::int32_t> m_ints;
    std::string m_s;
    // A fixed value behind the text shows whether writing continues at the right place once the
    // text has been passed on.
    std::int32_t m_after = 7;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_ints);
        OBMETA_ADD_FIELD(info, m_s);
        OBMETA_ADD_FIELD(info, m_after);
        return info;
    }
};

// Gives the expected bytes of an unsigned count in its shortest form: 25 is "19", 340 is "CD 01
// 54" and 700 is "CD 02 BC". It holds for n up to 65535; above that, n >> 8 no longer fits in two
// digits.
std::string UnsignedHex(std::size_t n) {
    char text[48];
    if (n < 0x80) std::snprintf(text, sizeof(text), "%02zX", n);
    else if (n <= 0xFF) std::snprintf(text, sizeof(text), "CC %02zX", n);
    else std::snprintf(text, sizeof(text), "CD %02zX %02zX", n >> 8, n & 0xFF);
    return text;
}

// Gives the expected header of a text of n bytes. Below 32 the length is part of the first byte,
// up to 65535 it takes two bytes after DA, and above that four after DB. 70000 is hex 11170 and
// gives "DB 00 01 11 70". The top length byte is fixed at 00, so n must stay below 16777216.
std::string RawHeaderHex(std::size_t n) {
    char text[64];
    if (n < 32) std::snprintf(text, sizeof(text), "%02zX", 0xA0 + n);
    else if (n <= 0xFFFF) std::snprintf(text, sizeof(text), "DA %02zX %02zX", n >> 8, n & 0xFF);
    else std::snprintf(text, sizeof(text), "DB 00 %02zX %02zX %02zX", n >> 16, (n >> 8) & 0xFF, n & 0xFF);
    return text;
}

TEST(ObMetaMsgPackWrite, LongRecordsAndTextsAroundTheWritersRoom) {
    // Ints of four bytes each with their tags; texts up to, at and past a kilobyte, and far
    // past it.
    const std::size_t intCounts[] = {0, 3, 340, 700};
    // 31 and 32 lie on either side of the change from the one-byte header to DA, and 70000 is past
    // the 65535 that DA can express. Combined with the integer counts, each text starts at several
    // different distances from the beginning of the record.
    const std::size_t textSizes[] = {0, 31, 32, 1000, 1017, 1020, 1021, 1023, 1024, 1025, 2049, 70000};
    for (const std::size_t front : {std::size_t{0}, std::size_t{25}}) {
        for (const std::size_t ints : intCounts) {
            for (const std::size_t text : textSizes) {
                AroundText record;
                // 1000 is hex 3E8, so each element takes exactly four bytes, 03 CD 03 E8. That
                // makes 340 elements 1360 bytes and 700 elements 2800 bytes in front of the text.
                record.m_ints.assign(ints, 1000);
                record.m_s = Repeated(text);
                // With bytes in front, the comparison starts at the last of them, index 24 of 25,
                // so the expected text begins with one AB. This checks the seam between old and
                // new bytes without listing the whole prefix.
                std::string expected = std::string(front == 0 ? "" : "AB ") + "0F " + UnsignedHex(ints);
                for (std::size_t i = 0; i < ints; ++i) expected += " 03 CD 03 E8";
                expected += " 0A " + RawHeaderHex(text) + HexOfX(text) + " 03 07";

                // Nothing in front (a null array), or bytes filling the array to its capacity.
                Utils::ByteArray out;
                if (front != 0) out = Utils::ByteArray(front, 0xAB, 0);
                ObMetaMsgpackSerializer::Serialize(record, out);
                const std::string actual = Hex(out, front == 0 ? 0 : front - 1);
                // EXPECT_EQ would print both strings on a failure, and for the 70000-byte text
                // each has more than 200,000 characters. The message gives the case and the two
                // lengths instead.
                EXPECT_TRUE(actual == expected) << "front " << front << ", ints " << ints << ", text " << text
                                                << ": " << actual.size() << " hex characters, "
                                                << expected.size() << " expected";
            }
        }
    }
}

// The writer keeps one description per record type it is called with; a record of a
// derived class reached through that type is still written with all its fields.
TEST(ObMetaMsgPackWrite, ARecordSeenAsItsBaseClassKeepsItsOwnFields) {
    Base base;
    base.m_g = 1;
    Utils::ByteArray baseBytes;
    // Base is written first, so its description is already held when a derived record arrives
    // through the same static type.
    ObMetaMsgpackSerializer::Serialize(base, baseBytes);
    EXPECT_EQ(Hex(baseBytes), "03 01 00 00");

    Everything full;
    full.m_g = 2;
    full.m_str = "z";
    Utils::ByteArray direct;
    ObMetaMsgpackSerializer::Serialize(full, direct);
    Utils::ByteArray viaBase;
    // The cast changes only the static type that Serialize is called with; the object is still an
    // Everything, and the bytes must match those of the direct call.
    ObMetaMsgpackSerializer::Serialize(static_cast<const Base&>(full), viaBase);
    Utils::ByteArray viaBaseAgain;
    // The second call covers the state the first one left behind: the result must not depend on
    // whether a derived record has come through Base before.
    ObMetaMsgpackSerializer::Serialize(static_cast<const Base&>(full), viaBaseAgain);
    // Twelve characters are four bytes of two digits and a space each: the inherited m_g and m_b
    // with their tags. The size check after it proves that more fields follow, so the comparisons
    // below are not between two records cut down to their base part.
    EXPECT_EQ(Hex(direct).substr(0, 12), "03 02 00 00 ");
    EXPECT_GT(direct.Size(), 20u);
    EXPECT_EQ(Hex(viaBase), Hex(direct));
    EXPECT_EQ(Hex(viaBaseAgain), Hex(direct));

    // And the base class's own records still take its description.
    Utils::ByteArray baseAgain;
    ObMetaMsgpackSerializer::Serialize(base, baseAgain);
    EXPECT_EQ(Hex(baseAgain), "03 01 00 00");
}

// ---------------------------------------------------------------------------------------
// Both ways

bool Same(const Everything& a, const Everything& b) {
    // IsNull is compared besides the contents, so bytes that come back null where the source was
    // not null count as a difference. Floating-point fields are compared exactly, which works
    // because they are written at full width, but a NaN would never match. A field added to
    // Everything must be added here too, or the round trip will not check it.
    return a.m_g == b.m_g && a.m_b == b.m_b && a.m_bool == b.m_bool && a.m_u8 == b.m_u8 && a.m_i16 == b.m_i16 &&
           a.m_i32 == b.m_i32 && a.m_i64 == b.m_i64 && a.m_u16 == b.m_u16 && a.m_u32 == b.m_u32 && a.m_u64 == b.m_u64 &&
           a.m_f == b.m_f && a.m_d == b.m_d && a.m_str == b.m_str && a.m_wstr == b.m_wstr &&
           a.m_bytes.IsNull() == b.m_bytes.IsNull() && a.m_bytes == b.m_bytes && a.m_plain == b.m_plain &&
           a.m_sparse == b.m_sparse && a.m_ints == b.m_ints && a.m_inner == b.m_inner && a.m_inners == b.m_inners &&
           a.m_plains == b.m_plains;
}

TEST(ObMetaMsgPackRoundTrip, EveryRecordReadsBackEqual) {
    // The values sit at the limits or beyond the next smaller form. -40000 does not fit 16 bits,
    // 4000000000 is above the signed 32-bit maximum, and the text and byte array of 70000 need
    // four-byte lengths. The wide text mixes characters of one and two UTF-16 units.
    Everything full;
    full.m_g = -7;
    full.m_b = true;
    full.m_bool = true;
    full.m_u8 = 255;
    full.m_i16 = std::numeric_limits<std::int16_t>::min();
    full.m_i32 = -40000;
    full.m_i64 = std::numeric_limits<std::int64_t>::min();
    full.m_u16 = 65535;
    full.m_u32 = 4000000000u;
    full.m_u64 = std::numeric_limits<std::uint64_t>::max();
    full.m_f = 42.42f;
    full.m_d = -1.56e300;
    full.m_str = Repeated(70000);
    full.m_wstr = L"WString \u00e9\u20ac\U0001F600 value";
    full.m_bytes = Utils::ByteArray(std::size_t{70000}, 0x5A, 0);
    full.m_plain = Plain::C;
    full.m_sparse = Sparse::Third;
    full.m_ints = {0, 1, -1, 2147483647};
    full.m_inner.m_a = 3;
    full.m_inner.m_s = "inner";
    full.m_inners.resize(3);
    full.m_inners[2].m_s = "last";
    full.m_plains = {Plain::A, Plain::B};

    Everything defaults;
    Everything nullBytes = full;
    // Only the byte array differs from full, so a null array is tested with filled fields both
    // before and after it.
    nullBytes.m_bytes = Utils::ByteArray();

    for (const Everything* source : {&full, &defaults, &nullBytes}) {
        Utils::ByteArray bytes;
        ObMetaMsgpackSerializer::Serialize(*source, bytes);
        Everything read;
        read.m_i32 = 99;  // earlier values do not matter
        // Six elements are more than any source holds, which has four or none, so a read that
        // appended or overwrote only the front would leave some behind and fail Same.
        read.m_ints = {5, 5, 5, 5, 5, 5};
        ObMetaMsgpackSerializer::Deserialize(read, bytes);
        EXPECT_TRUE(Same(read, *source)) << Hex(bytes).substr(0, 200);
    }

    // An empty byte array comes back null.
    One<Utils::ByteArray> empty(Utils::ByteArray(std::size_t{4}));
    Utils::ByteArray bytes;
    ObMetaMsgpackSerializer::Serialize(empty, bytes);
    // The target starts with one byte, so the null result must come from the read and not from the
    // default state.
    One<Utils::ByteArray> read(Utils::ByteArray("\x01", 1, 0));
    ObMetaMsgpackSerializer::Deserialize(read, bytes);
    EXPECT_TRUE(read.m_v.IsNull());
}

// The reader is wider than the writer: it also takes forms the writer would not choose, as long as
// the value fits the field.
TEST(ObMetaMsgPackRead, AcceptsAnyIntegerWidthThatFits) {
    struct Case {
        std::string hex;
        std::function<std::string(const Utils::ByteArray&)> read;
        std::string expected;
    };
    // The argument serves only to carry the type T, and its value is ignored. The lambda returned
    // for each T has its own type, which std::function in Case then hides. The constexpr branch is
    // needed because std::to_string does not accept a string, so that call must not be compiled
    // for text.
    auto as = []<class T>(T) {
        return [](const Utils::ByteArray& bytes) {
            One<T> r;
            ObMetaMsgpackSerializer::Deserialize(r, bytes);
            if constexpr (std::is_same_v<T, std::string>) return r.m_v;
            else return std::to_string(r.m_v);
        };
    };
    // CD 00 05 is a 16-bit form of 5 and D0 05 a signed one, and both fit a uint8. A flag takes
    // any non-zero integer as true, so 05 reads as 1. A float field accepts a double and the other
    // way round; 1.5 is exact in both, so the expected text does not depend on rounding.
    const Case cases[] = {
        {"01 CD 00 05", as(std::uint8_t{}), "5"},
        {"01 D0 05", as(std::uint8_t{}), "5"},
        {"00 05", as(bool{}), "1"},
        {"00 CC 00", as(bool{}), "0"},
        {"03 CF 00 00 00 00 7F FF FF FF", as(std::int32_t{}), "2147483647"},
        {"04 D0 80", as(std::int64_t{}), "-128"},
        {"08 CB 3F F8 00 00 00 00 00 00", as(float{}), "1.500000"},
        {"09 CA 3F C0 00 00", as(double{}), "1.500000"},
        {"0A DA 00 03 61 62 63", as(std::string{}), "abc"},
        {"0A DB 00 00 00 01 61", as(std::string{}), "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(FromHex(c.hex)), c.expected) << c.hex;
}

// The failure as one text: the library's error types by name, ours by their text.
std::string FailureOf(const std::function<void()>& fn) {
    // A read that wrongly succeeds ends in "no failure", which matches no expected text and so
    // fails its case. Exceptions of other types are not caught here.
    try {
        fn();
    } catch (const msgpack::type_error&) {
        return "type_error";
    } catch (const msgpack::unpack_error& e) {
        return std::string("unpack_error: ") + e.what();
    } catch (const ObMeta::SmartEnum::ConvertionException& e) {
        return "ConvertionException: " + Utils::WideToUtf8(e.Text());
    } catch (const ESS::Exception& e) {
        return Utils::WideToUtf8(e.Text());
    }
    return "no failure";
}

template <class R>
std::function<void()> Reads(const std::string& hex) {
    // The hex text is captured by value, because the returned function runs later, when the
    // argument may be gone. Each run decodes it again and reads into a new record.
    return [hex] {
        R r;
        ObMetaMsgpackSerializer::Deserialize(r, FromHex(hex));
    };
}

TEST(ObMetaMsgPackRead, RefusalsAndTheirTexts) {
    struct Case {
        std::string what;
        std::function<void()> read;
        std::string expected;
    };
    // Hex 270C is 9996; with the tag and the three header bytes the record is 10,000 bytes long.
    // The same number of zero bytes follows it, so the reader must finish the text and then report
    // exactly 10,000 left.
    const std::string bigString = "0A DA 27 0C" + HexOfX(9996);  // 10,000 bytes in all
    std::string trailing;
    for (int i = 0; i < 10000; ++i) trailing += " 00";
    // A value that is well formed but of the wrong kind or range gives type_error, a byte form the
    // parser refuses gives unpack_error, and an input that ends early gives a text naming the type
    // being read. Counts are checked against what is there: the record vector claims three
    // elements, but 03 01 0A A0 occurs only twice. Raw bytes carry two lengths, the count and the
    // one in the raw header, and 03 followed by A2 is refused because they disagree.
    const Case cases[] = {
        {"empty input, tag read as int", Reads<One<std::int32_t>>(""), "Not enough byte to deserialize int"},
        {"empty input, tag read as u8", Reads<One<bool>>(""), "Not enough byte to deserialize unsigned char"},
        {"null input", [] { One<std::int32_t> r; ObMetaMsgpackSerializer::Deserialize(r, Utils::ByteArray()); },
         "Not enough byte to deserialize int"},
        {"value missing", Reads<One<std::int16_t>>("02"), "Not enough byte to deserialize short"},
        {"value cut short", Reads<One<std::int32_t>>("03 CD FF"), "Not enough byte to deserialize int"},
        {"text cut short", Reads<One<std::string>>("0A A3 61 62"), "Not enough byte to deserialize std::string"},
        {"one byte left", Reads<One<std::int32_t>>("03 05 00"),
         "After deserialization 1 bytes left unused. Possibly wrong input data."},
        {"record ends halfway", [&] { One<std::string> r; ObMetaMsgpackSerializer::Deserialize(r, FromHex(bigString + trailing)); },
         "After deserialization 10000 bytes left unused. Possibly wrong input data."},
        {"int where enum", Reads<One<Plain>>("03 05"), "Another type expected: expected: 13, actual: 3"},
        {"tag -1", Reads<One<std::int32_t>>("FF 05"), "Another type expected: expected: 3, actual: -1"},
        {"bool as true", Reads<One<bool>>("00 C3"), "type_error"},
        {"u8 as -1", Reads<One<std::uint8_t>>("01 FF"), "type_error"},
        {"u8 as 256", Reads<One<std::uint8_t>>("01 CD 01 00"), "type_error"},
        {"i32 as 2^31", Reads<One<std::int32_t>>("03 CE 80 00 00 00"), "type_error"},
        {"i64 as 2^63", Reads<One<std::int64_t>>("04 CF 80 00 00 00 00 00 00 00"), "type_error"},
        {"int as float", Reads<One<std::int32_t>>("03 CA 3F 80 00 00"), "type_error"},
        {"float as int", Reads<One<float>>("08 01"), "type_error"},
        {"int as nil", Reads<One<std::int32_t>>("03 C0"), "type_error"},
        {"int as array", Reads<One<std::int32_t>>("03 92 01 02"), "type_error"},
        {"int as map", Reads<One<std::int32_t>>("03 81 01 02"), "type_error"},
        {"array cut short", Reads<One<std::int32_t>>("03 92 01"), "Not enough byte to deserialize int"},
        {"huge array count", Reads<One<std::int32_t>>("03 DD FF FF FF FF 01"), "Not enough byte to deserialize int"},
        {"text as int", Reads<One<std::string>>("0A 05"), "type_error"},
        {"str8", Reads<One<std::string>>("0A D9 03 61 62 63"), "unpack_error: parse error"},
        {"C1", Reads<One<std::int32_t>>("03 C1"), "unpack_error: parse error"},
        {"bin8", Reads<One<Utils::ByteArray>>("0C 01 C4 01 00"), "unpack_error: parse error"},
        {"ext", Reads<One<std::int32_t>>("03 D4 01 00"), "unpack_error: parse error"},
        {"bin inside an array", Reads<One<std::int32_t>>("03 91 C6 00 00 00 00"), "unpack_error: parse error"},
        {"raw shorter than count", Reads<One<Utils::ByteArray>>("0C 03 A2 01 02"), "Wrong size"},
        {"raw longer than count", Reads<One<Utils::ByteArray>>("0C 03 A4 01 02 03 04"), "Wrong size"},
        {"bytes as integers", Reads<One<Utils::ByteArray>>("0C 03 01 02 03"), "type_error"},
        {"bytes missing", Reads<One<Utils::ByteArray>>("0C 02"), "Not enough byte to deserialize raw bytes array"},
        {"byte count past the input", Reads<One<Utils::ByteArray>>("0C CE FF FF FF FF A1 00"),
         "Not enough byte to deserialize raw bytes array"},
        {"vector count past the input", Reads<One<std::vector<std::int32_t>>>("0F CE FF FF FF FF 03 01"),
         "Not enough byte to deserialize std::vector"},
        {"record vector count past the input", Reads<One<std::vector<Inner>>>("0F 03 03 01 0A A0 03 01 0A A0"),
         "Not enough byte to deserialize std::vector"},
        {"fieldless records past the input", Reads<One<std::vector<Empty>>>("0F CE FF FF FF FF"),
         "Not enough byte to deserialize std::vector"},
        {"wide count past the input", Reads<One<std::wstring>>("0B CE FF FF FF FF 41"),
         "Not enough byte to deserialize unsigned short"},
        {"wide unit too big", Reads<One<std::wstring>>("0B 01 CE 00 01 00 00"), "type_error"},
        {"lone high surrogate", Reads<One<std::wstring>>("0B 01 CD D8 00"), "Unpaired UTF-16 surrogate in a wide text"},
        {"lone low surrogate", Reads<One<std::wstring>>("0B 02 CD DC 00 41"), "Unpaired UTF-16 surrogate in a wide text"},
        {"high then letter", Reads<One<std::wstring>>("0B 02 CD D8 3D 41"), "Unpaired UTF-16 surrogate in a wide text"},
        {"unlisted enumeration integer", Reads<One<Colour>>("0E 07"),
         "ConvertionException: Enum (class ObMetaTesting::Colour) value 7 is not valid."},
    };
    // The label in what is printed on a mismatch, since several cases share the same expected text
    // and could not be told apart by it.
    for (const Case& c : cases) EXPECT_EQ(FailureOf(c.read), c.expected) << c.what;
}

TEST(ObMetaMsgPackRead, SchemasMustAgreeInKindsNotNames) {
    struct Ab : Cached {
        std::int32_t m_a = 0;
        std::int32_t m_b = 0;
        std::shared_ptr<ObMeta::Info> CreateInfo() override {
            auto info = std::make_shared<ObMeta::Info>(this);
            OBMETA_ADD_FIELD(info, m_a);
            OBMETA_ADD_FIELD(info, m_b);
            return info;
        }
    };
    struct Xy : Cached {
        // The declaration order is the reverse of the order in CreateInfo. The values below follow
        // the description, so the first integer on the wire goes to m_x although m_y comes first
        // in memory.
        std::int32_t m_y = 0;
        std::int32_t m_x = 0;
        std::shared_ptr<ObMeta::Info> CreateInfo() override {
            auto info = std::make_shared<ObMeta::Info>(this);
            OBMETA_ADD_FIELD(info, m_x);
            OBMETA_ADD_FIELD(info, m_y);
            return info;
        }
    };
    Ab ab;
    ab.m_a = 1;
    ab.m_b = 2;
    Utils::ByteArray bytes;
    ObMetaMsgpackSerializer::Serialize(ab, bytes);
    Xy xy;
    ObMetaMsgpackSerializer::Deserialize(xy, bytes);
    // The bytes are 03 01 03 02, with no names among them. Ab's m_a lands in m_x and its m_b in
    // m_y purely by position and matching tags.
    EXPECT_EQ(xy.m_x, 1);
    EXPECT_EQ(xy.m_y, 2);

    // One field more on the wire: the left-over names its encoding's length.
    EXPECT_EQ(FailureOf([&] {
                  // The single field uses up 03 01, which leaves the two bytes 03 02 of the second
                  // field.
                  One<std::int32_t> one;
                  ObMetaMsgpackSerializer::Deserialize(one, bytes);
              }),
              "After deserialization 2 bytes left unused. Possibly wrong input data.");
    // One field fewer: the input ends.
    Utils::ByteArray single;
    ObMetaMsgpackSerializer::Serialize(One<std::int32_t>(3), single);
    // The input is 03 03, which is enough for m_x only and ends where the tag of m_y should be.
    EXPECT_EQ(FailureOf([&] { ObMetaMsgpackSerializer::Deserialize(xy, single); }), "Not enough byte to deserialize int");
}

}  // namespace
