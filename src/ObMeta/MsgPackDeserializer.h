#pragma once

// A strict reader of first-edition MessagePack values over a byte array. It reads in place
// (nothing is copied) and trusts no length: a value is handed out only when all its bytes
// are there. Failures, as the msgpack-cxx library reports them:
//   - bytes that are no first-edition MessagePack (0xC1, 0xC4-0xC9, 0xD4-0xD9):
//     msgpack::parse_error (an msgpack::unpack_error) with the text "parse error";
//   - a value of the wrong kind, or out of the target type's range: msgpack::type_error;
//   - input that ends inside a value: ESS::Exception "Not enough byte to deserialize <type>".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Utils/ByteArray.h"

namespace ObMeta {

class MsgPackDeserializer {
public:
    // One complete value as read from the wire.
    struct Object {
        enum class Kind { Nil, Boolean, Positive, Negative, Float, Raw, Array, Map };
        Kind m_kind = Kind::Nil;
        std::uint64_t m_positive = 0;  // Positive (and Boolean: 0 or 1)
        std::int64_t m_negative = 0;   // Negative
        double m_float = 0;            // Float, from either width
        const std::uint8_t* m_raw = nullptr;  // Raw: the body, m_size bytes
        std::uint32_t m_size = 0;             // Raw: body length; Array, Map: element count
    };

    // A null array reads as an empty one. The array must outlive the reader.
    explicit MsgPackDeserializer(const Utils::ByteArray& data);

    // The next complete value, or none when the input ends first (nothing is consumed then).
    std::optional<Object> NextObject();

    MsgPackDeserializer& operator>>(std::uint8_t& v);
    MsgPackDeserializer& operator>>(std::int16_t& v);
    MsgPackDeserializer& operator>>(std::uint16_t& v);
    MsgPackDeserializer& operator>>(std::int32_t& v);
    MsgPackDeserializer& operator>>(std::uint32_t& v);
    MsgPackDeserializer& operator>>(std::int64_t& v);
    MsgPackDeserializer& operator>>(std::uint64_t& v);
    MsgPackDeserializer& operator>>(float& v);
    MsgPackDeserializer& operator>>(double& v);
    MsgPackDeserializer& operator>>(std::string& v);

    // Reads one raw value of exactly count bytes into dst.
    void Get(std::uint8_t* dst, std::uint32_t count);
    // The same, handing out the body where it lies in the input (count bytes).
    const std::uint8_t* GetInPlace(std::uint32_t count);

    // Input bytes that no value read so far consumed.
    std::size_t BytesLeft() const { return m_size - m_pos; }

private:
    // The next value for a read of typeName: none throws "Not enough byte to deserialize".
    Object Next(const char* typeName);

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

}  // namespace ObMeta
