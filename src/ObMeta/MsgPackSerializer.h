#pragma once

// MessagePack writers of the record wire form. MsgPackSerializer appends each value to the
// output array as soon as it is produced; MsgPackSizer only counts the bytes, so the
// output can be sized once before the real walk, which MsgPackRangeWriter then fills.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ESS/Assert.h"
#include "ObMeta/MsgPackForms.h"
#include "Utils/ByteArray.h"

namespace ObMeta {

template <class Derived>
class MsgPackWriterBase {
public:
    Derived& operator<<(std::uint8_t v) { return Unsigned(v); }
    Derived& operator<<(std::uint16_t v) { return Unsigned(v); }
    Derived& operator<<(std::uint32_t v) { return Unsigned(v); }
    Derived& operator<<(std::uint64_t v) { return Unsigned(v); }
    Derived& operator<<(std::int16_t v) { return Signed(v); }
    Derived& operator<<(std::int32_t v) { return Signed(v); }
    Derived& operator<<(std::int64_t v) { return Signed(v); }
    Derived& operator<<(float v) {
        std::uint8_t buf[MsgPackForms::c_maxForm];
        return Put(buf, MsgPackForms::Float(buf, v));
    }
    Derived& operator<<(double v) {
        std::uint8_t buf[MsgPackForms::c_maxForm];
        return Put(buf, MsgPackForms::Double(buf, v));
    }
    // A raw value is its header followed by exactly n body bytes.
    Derived& RawHeader(std::uint32_t n) {
        std::uint8_t buf[MsgPackForms::c_maxForm];
        return Put(buf, MsgPackForms::RawHeader(buf, n));
    }
    Derived& RawBody(const void* p, std::size_t n) { return Put(p, n); }

private:
    Derived& Unsigned(std::uint64_t v) {
        std::uint8_t buf[MsgPackForms::c_maxForm];
        return Put(buf, MsgPackForms::Unsigned(buf, v));
    }
    Derived& Signed(std::int64_t v) {
        std::uint8_t buf[MsgPackForms::c_maxForm];
        return Put(buf, MsgPackForms::Signed(buf, v));
    }
    Derived& Put(const void* p, std::size_t n) {
        auto& self = static_cast<Derived&>(*this);
        self.Write(p, n);
        return self;
    }
};

// Appends to the array; what it held before stays in front.
class MsgPackSerializer : public MsgPackWriterBase<MsgPackSerializer> {
public:
    explicit MsgPackSerializer(Utils::ByteArray& out) : m_out(out) {}

    void Write(const void* p, std::size_t n) {
        if (n != 0) m_out.Append(p, n, true);
    }

private:
    Utils::ByteArray& m_out;
};

// Writes into a range already sized to take the whole output (measured by MsgPackSizer):
// one copy per value, no growth checks.
class MsgPackRangeWriter : public MsgPackWriterBase<MsgPackRangeWriter> {
public:
    MsgPackRangeWriter(unsigned char* begin, std::size_t size) : m_pos(begin), m_end(begin + size) {}

    void Write(const void* p, std::size_t n) {
        ESS_ASSERT(n <= static_cast<std::size_t>(m_end - m_pos));
        if (n != 0) std::memcpy(m_pos, p, n);
        m_pos += n;
    }
    bool Full() const { return m_pos == m_end; }

private:
    unsigned char* m_pos;
    unsigned char* m_end;
};

class MsgPackSizer : public MsgPackWriterBase<MsgPackSizer> {
public:
    void Write(const void*, std::size_t n) { m_size += n; }
    std::size_t Size() const { return m_size; }

private:
    std::size_t m_size = 0;
};

}  // namespace ObMeta
