#pragma once

// MessagePack writers of the record wire form. MsgPackSerializer appends each value to the
// output array as soon as it is produced; MsgPackStagedWriter gathers the values on the
// stack first, so the output grows by whole pieces (for most records once) in one walk.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ObMeta/MsgPackForms.h"
#include "Utils/ByteArray.h"

namespace ObMeta {

// Derived offers Write(p, n) and PutForm(encode): encode(buffer) writes one form of at most
// MsgPackForms::c_maxForm bytes there and returns its length.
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
        return Form([v](std::uint8_t* p) { return MsgPackForms::Float(p, v); });
    }
    Derived& operator<<(double v) {
        return Form([v](std::uint8_t* p) { return MsgPackForms::Double(p, v); });
    }
    // A raw value is its header followed by exactly n body bytes.
    Derived& RawHeader(std::uint32_t n) {
        return Form([n](std::uint8_t* p) { return MsgPackForms::RawHeader(p, n); });
    }
    Derived& RawBody(const void* p, std::size_t n) {
        Self().Write(p, n);
        return Self();
    }

private:
    Derived& Unsigned(std::uint64_t v) {
        return Form([v](std::uint8_t* p) { return MsgPackForms::Unsigned(p, v); });
    }
    Derived& Signed(std::int64_t v) {
        return Form([v](std::uint8_t* p) { return MsgPackForms::Signed(p, v); });
    }
    template <class Encode>
    Derived& Form(const Encode& encode) {
        Self().PutForm(encode);
        return Self();
    }
    Derived& Self() { return static_cast<Derived&>(*this); }
};

// Appends to the array; what it held before stays in front.
class MsgPackSerializer : public MsgPackWriterBase<MsgPackSerializer> {
public:
    explicit MsgPackSerializer(Utils::ByteArray& out) : m_out(out) {}

    void Write(const void* p, std::size_t n) {
        if (n != 0) m_out.Append(p, n, true);
    }
    template <class Encode>
    void PutForm(const Encode& encode) {
        std::uint8_t buf[MsgPackForms::c_maxForm];
        Write(buf, encode(buf));
    }

private:
    Utils::ByteArray& m_out;
};

// Appends to the array as well, what it held before in front, but only at Flush (which the
// user must call after the last value) or when the stage is full: forms are encoded
// straight into the stage, and long byte strings go from their source to the array.
class MsgPackStagedWriter : public MsgPackWriterBase<MsgPackStagedWriter> {
public:
    explicit MsgPackStagedWriter(Utils::ByteArray& out) : m_out(out) {}
    MsgPackStagedWriter(const MsgPackStagedWriter&) = delete;
    MsgPackStagedWriter& operator=(const MsgPackStagedWriter&) = delete;

    void Write(const void* p, std::size_t n) {
        if (n > c_stageSize - m_used) [[unlikely]] {
            Spill(p, n);
            return;
        }
        if (n != 0) std::memcpy(m_stage + m_used, p, n);
        m_used += n;
    }
    template <class Encode>
    void PutForm(const Encode& encode) {
        if (MsgPackForms::c_maxForm > c_stageSize - m_used) [[unlikely]] Flush();
        m_used += encode(m_stage + m_used);
    }
    void Flush();

private:
    // Room for a typical record, so that it reaches the array in one append.
    static constexpr std::size_t c_stageSize = 1024;

    void Spill(const void* p, std::size_t n);

    Utils::ByteArray& m_out;
    std::size_t m_used = 0;
    std::uint8_t m_stage[c_stageSize];
};

}  // namespace ObMeta
