/*
 * Reads MessagePack values one after another from a byte array held elsewhere. ParseHeader decodes
 * a single header, NextObject uses it to find the end of a whole value with everything nested in
 * it, and the typed reads then check the kind and range of what it returns. The shared state is
 * the read position, which moves only when a complete value was found. A value refused for its
 * kind, range or size has therefore already been consumed.
 */
#include "ObMeta/MsgPackDeserializer.h"

#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include <msgpack/object_fwd.hpp>
#include <msgpack/unpack_decl.hpp>
#include <msgpack/unpack_exception.hpp>

#include "ESS/Raise.h"

namespace ObMeta {

namespace {

using Object = MsgPackDeserializer::Object;
using Kind = Object::Kind;

// Joins n bytes, most significant first: 01 02 gives 0x0102, which is 258. The caller has to check
// beforehand that n bytes are there, and n may be at most 8.
std::uint64_t Big(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// One value's header: the value itself for scalars and raws, the element count for
// arrays and maps, whose elements follow as values of their own.
struct Header {
    Object m_obj;
    std::size_t m_length = 0;     // header and body bytes of this value alone
    std::uint64_t m_children = 0;  // values that belong to it (maps: twice the count)
};

// Being noreturn, it lets the default case of ParseHeader end without returning a bool.
[[noreturn]] void Malformed() { throw msgpack::parse_error("parse error"); }

// False when the input ends inside the header or the body of a raw.
bool ParseHeader(const std::uint8_t* p, std::size_t available, Header& h) {
    // Has to precede the read of p[0], as there is no byte to look at when the input is used up.
    if (available == 0) return false;
    const std::uint8_t b = p[0];
    // Counts from the first byte of the value, so n includes the tag: a two-byte integer needs 3.
    auto need = [&](std::size_t n) { return available >= n; };
    auto positive = [&](std::uint64_t v, std::size_t length) {
        h.m_obj.m_kind = Kind::Positive;
        h.m_obj.m_positive = v;
        h.m_length = length;
        return true;
    };
    // A signed form that holds zero or more is stored as Positive, so D0 05 and plain 05 give the
    // same object and Negative always means below zero.
    auto integer = [&](std::int64_t v, std::size_t length) {
        if (v >= 0) return positive(static_cast<std::uint64_t>(v), length);
        h.m_obj.m_kind = Kind::Negative;
        h.m_obj.m_negative = v;
        h.m_length = length;
        return true;
    };
    auto raw = [&](std::size_t headerLength, std::uint32_t n) {
        // The header is known to fit by now, so the subtraction cannot wrap, whereas adding a
        // large n to headerLength could where size_t has 32 bits.
        if (available - headerLength < n) return false;
        h.m_obj.m_kind = Kind::Raw;
        h.m_obj.m_raw = p + headerLength;
        h.m_obj.m_size = n;
        h.m_length = headerLength + n;
        return true;
    };
    auto container = [&](Kind kind, std::size_t headerLength, std::uint32_t n) {
        h.m_obj.m_kind = kind;
        h.m_obj.m_size = n;
        h.m_length = headerLength;
        // A map entry is a key and a value. The product is taken in 64 bits because a count above
        // 0x7FFFFFFF would overflow 32.
        h.m_children = kind == Kind::Map ? 2ull * n : n;
        return true;
    };

    // The order of these tests matters, as each relies on the ranges taken before it. For example
    // 0x93 passes the first three and becomes an array of 3, and 0xA5 becomes a raw of 5 bytes.
    if (b <= 0x7F) return positive(b, 1);
    if (b >= 0xE0) return integer(static_cast<std::int8_t>(b), 1);
    if (b <= 0x8F) return container(Kind::Map, 1, b & 0x0F);
    if (b <= 0x9F) return container(Kind::Array, 1, b & 0x0F);
    if (b <= 0xBF) return raw(1, b & 0x1F);
    switch (b) {
    case 0xC0:
        h.m_obj.m_kind = Kind::Nil;
        h.m_length = 1;
        return true;
    case 0xC2:
    case 0xC3:
        h.m_obj.m_kind = Kind::Boolean;
        h.m_obj.m_positive = b == 0xC3 ? 1 : 0;
        h.m_length = 1;
        return true;
    case 0xCA: {
        if (!need(5)) return false;
        const auto bits = static_cast<std::uint32_t>(Big(p + 1, 4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        h.m_obj.m_kind = Kind::Float;
        h.m_obj.m_float = f;
        h.m_length = 5;
        return true;
    }
    case 0xCB: {
        if (!need(9)) return false;
        const std::uint64_t bits = Big(p + 1, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        h.m_obj.m_kind = Kind::Float;
        h.m_obj.m_float = d;
        h.m_length = 9;
        return true;
    }
    case 0xCC: return need(2) && positive(Big(p + 1, 1), 2);
    case 0xCD: return need(3) && positive(Big(p + 1, 2), 3);
    case 0xCE: return need(5) && positive(Big(p + 1, 4), 5);
    case 0xCF: return need(9) && positive(Big(p + 1, 8), 9);
    // The cast to the signed type of the wire width comes before widening, so that the sign is
    // kept: D0 FF is -1, not 255.
    case 0xD0: return need(2) && integer(static_cast<std::int8_t>(p[1]), 2);
    case 0xD1: return need(3) && integer(static_cast<std::int16_t>(Big(p + 1, 2)), 3);
    case 0xD2: return need(5) && integer(static_cast<std::int32_t>(Big(p + 1, 4)), 5);
    case 0xD3: return need(9) && integer(static_cast<std::int64_t>(Big(p + 1, 8)), 9);
    case 0xDA: return need(3) && raw(3, static_cast<std::uint32_t>(Big(p + 1, 2)));
    case 0xDB: return need(5) && raw(5, static_cast<std::uint32_t>(Big(p + 1, 4)));
    case 0xDC: return need(3) && container(Kind::Array, 3, static_cast<std::uint32_t>(Big(p + 1, 2)));
    case 0xDD: return need(5) && container(Kind::Array, 5, static_cast<std::uint32_t>(Big(p + 1, 4)));
    case 0xDE: return need(3) && container(Kind::Map, 3, static_cast<std::uint32_t>(Big(p + 1, 2)));
    case 0xDF: return need(5) && container(Kind::Map, 5, static_cast<std::uint32_t>(Big(p + 1, 4)));
    default:
        // 0xC1, the bin and ext forms 0xC4-0xC9 and 0xD4-0xD8, and str8 0xD9 are not
        // first-edition MessagePack.
        Malformed();
    }
}

[[noreturn]] void WrongType() { throw msgpack::type_error(); }

// The width on the wire does not matter, only whether the value fits T: CD 00 05 reads into a
// uint8_t as 5, while 300 is refused rather than cut off.
template <class T>
T ToInteger(const Object& o) {
    if (o.m_kind == Kind::Positive) {
        if (o.m_positive > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) WrongType();
        return static_cast<T>(o.m_positive);
    }
    if (o.m_kind == Kind::Negative) {
        if constexpr (std::is_unsigned_v<T>) {
            WrongType();
        } else {
            if (o.m_negative < static_cast<std::int64_t>(std::numeric_limits<T>::min())) WrongType();
            return static_cast<T>(o.m_negative);
        }
    }
    // Booleans end here too, although they keep 0 or 1 in m_positive, so C3 is not accepted as the
    // integer 1.
    WrongType();
}

// Integers are not converted: the byte 05 read as a double is a type error.
double ToFloat(const Object& o) {
    if (o.m_kind != Kind::Float) WrongType();
    return o.m_float;
}

}  // namespace

MsgPackDeserializer::MsgPackDeserializer(const Utils::ByteArray& data)
    : m_data(data.IsNull() ? nullptr : data.Data()), m_size(data.Size()) {}

// For an array or map only the outer object comes back, with its count; the elements are checked
// for completeness and skipped with it.
std::optional<MsgPackDeserializer::Object> MsgPackDeserializer::NextObject() {
    std::size_t pos = m_pos;
    Header first;
    if (!ParseHeader(m_data + pos, m_size - pos, first)) return std::nullopt;
    pos += first.m_length;
    // The elements of an array or map are walked without recursion (no depth limit to
    // reach) and refused as incomplete as soon as they cannot fit the rest of the input.
    std::uint64_t pending = first.m_children;
    while (pending != 0) {
        // Each value still owed takes at least one byte. An array header announcing 4 billion
        // elements with 10 bytes left thus fails at once, without a long walk.
        if (pending > m_size - pos) return std::nullopt;
        Header h;
        if (!ParseHeader(m_data + pos, m_size - pos, h)) return std::nullopt;
        pos += h.m_length;
        // The value just read is settled and its own children are now owed. For 92 01 91 02
        // pending starts at 2, drops to 1 after 01, stays 1 after 91 (one done, one added) and
        // reaches 0 after 02.
        pending += h.m_children - 1;
    }
    // Stored only here, so running out of input or a parse_error on a nested element leaves the
    // reader where it was.
    m_pos = pos;
    return first.m_obj;
}

MsgPackDeserializer::Object MsgPackDeserializer::Next(const char* typeName) {
    std::optional<Object> o = NextObject();
    if (!o) ESS::Throw<ESS::Exception>(ESS_LOCATION, std::string("Not enough byte to deserialize ") + typeName);
    return *o;
}

// Here and in the reads below, the conversion runs before the assignment, so v keeps its old value
// when the read throws.
MsgPackDeserializer& MsgPackDeserializer::operator>>(std::uint8_t& v) {
    v = ToInteger<std::uint8_t>(Next("unsigned char"));
    return *this;
}
MsgPackDeserializer& MsgPackDeserializer::operator>>(std::int16_t& v) {
    v = ToInteger<std::int16_t>(Next("short"));
    return *this;
}
MsgPackDeserializer& MsgPackDeserializer::operator>>(std::uint16_t& v) {
    v = ToInteger<std::uint16_t>(Next("unsigned short"));
    return *this;
}
MsgPackDeserializer& MsgPackDeserializer::operator>>(std::int32_t& v) {
    v = ToInteger<std::int32_t>(Next("int"));
    return *this;
}
MsgPackDeserializer& MsgPackDeserializer::operator>>(std::uint32_t& v) {
    v = ToInteger<std::uint32_t>(Next("unsigned int"));
    return *this;
}
MsgPackDeserializer& MsgPackDeserializer::operator>>(std::int64_t& v) {
    v = ToInteger<std::int64_t>(Next("__int64"));
    return *this;
}
MsgPackDeserializer& MsgPackDeserializer::operator>>(std::uint64_t& v) {
    v = ToInteger<std::uint64_t>(Next("unsigned __int64"));
    return *this;
}
// A double on the wire is accepted as well and narrowed, which can lose precision.
MsgPackDeserializer& MsgPackDeserializer::operator>>(float& v) {
    v = static_cast<float>(ToFloat(Next("float")));
    return *this;
}
MsgPackDeserializer& MsgPackDeserializer::operator>>(double& v) {
    v = ToFloat(Next("double"));
    return *this;
}
// The bytes are taken as they are, with the length from the header, so embedded zero bytes survive
// and no encoding is checked.
MsgPackDeserializer& MsgPackDeserializer::operator>>(std::string& v) {
    const Object o = Next("std::string");
    if (o.m_kind != Kind::Raw) WrongType();
    v.assign(reinterpret_cast<const char*>(o.m_raw), o.m_size);
    return *this;
}

void MsgPackDeserializer::Get(std::uint8_t* dst, std::uint32_t count) {
    const std::uint8_t* body = GetInPlace(count);
    // With a count of 0 an empty raw must still be present and is consumed, but dst is not
    // touched.
    if (count != 0) std::memcpy(dst, body, count);
}

const std::uint8_t* MsgPackDeserializer::GetInPlace(std::uint32_t count) {
    const std::optional<Object> o = NextObject();
    if (!o) ESS::Throw<ESS::Exception>(ESS_LOCATION, std::string_view("Not enough byte to deserialize raw bytes array"));
    // Anything but a raw is refused, as the text reads do.
    if (o->m_kind != Kind::Raw) WrongType();
    // The length on the wire must match exactly; a longer raw is not cut and a shorter one is not
    // padded.
    if (o->m_size != count) ESS::Throw<ESS::Exception>(ESS_LOCATION, std::string_view("Wrong size"));
    // Points into the input array, so it is valid only while that array's bytes stay in place.
    return o->m_raw;
}

}  // namespace ObMeta
