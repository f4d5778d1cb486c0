#pragma once

// The byte forms of the first-edition MessagePack that the record wire form uses: the
// smallest integer forms, fixed-width floats and raw byte strings (A0+n, DA, DB; never D9).
// Each encoder writes into a buffer of at least c_maxForm bytes and returns the count.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ObMeta::MsgPackForms {

inline constexpr std::size_t c_maxForm = 9;

inline void PutBig16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void PutBig32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
inline void PutBig64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

inline std::size_t Unsigned(std::uint8_t* p, std::uint64_t v) {
    if (v < 0x80) {
        p[0] = static_cast<std::uint8_t>(v);
        return 1;
    }
    if (v <= 0xFF) {
        p[0] = 0xCC;
        p[1] = static_cast<std::uint8_t>(v);
        return 2;
    }
    if (v <= 0xFFFF) {
        p[0] = 0xCD;
        PutBig16(p + 1, static_cast<std::uint16_t>(v));
        return 3;
    }
    if (v <= 0xFFFFFFFFu) {
        p[0] = 0xCE;
        PutBig32(p + 1, static_cast<std::uint32_t>(v));
        return 5;
    }
    p[0] = 0xCF;
    PutBig64(p + 1, v);
    return 9;
}

// Values from 0 up take the unsigned forms; negative ones the smallest signed form.
inline std::size_t Signed(std::uint8_t* p, std::int64_t v) {
    if (v >= 0) return Unsigned(p, static_cast<std::uint64_t>(v));
    if (v >= -32) {
        p[0] = static_cast<std::uint8_t>(v);
        return 1;
    }
    if (v >= -128) {
        p[0] = 0xD0;
        p[1] = static_cast<std::uint8_t>(v);
        return 2;
    }
    if (v >= -32768) {
        p[0] = 0xD1;
        PutBig16(p + 1, static_cast<std::uint16_t>(v));
        return 3;
    }
    if (v >= -2147483648LL) {
        p[0] = 0xD2;
        PutBig32(p + 1, static_cast<std::uint32_t>(v));
        return 5;
    }
    p[0] = 0xD3;
    PutBig64(p + 1, static_cast<std::uint64_t>(v));
    return 9;
}

inline std::size_t Float(std::uint8_t* p, float v) {
    p[0] = 0xCA;
    PutBig32(p + 1, std::bit_cast<std::uint32_t>(v));
    return 5;
}

inline std::size_t Double(std::uint8_t* p, double v) {
    p[0] = 0xCB;
    PutBig64(p + 1, std::bit_cast<std::uint64_t>(v));
    return 9;
}

// The first edition has no one-byte length: 32 to 65535 bytes take DA.
inline std::size_t RawHeader(std::uint8_t* p, std::uint32_t n) {
    if (n < 32) {
        p[0] = static_cast<std::uint8_t>(0xA0 + n);
        return 1;
    }
    if (n <= 0xFFFF) {
        p[0] = 0xDA;
        PutBig16(p + 1, static_cast<std::uint16_t>(n));
        return 3;
    }
    p[0] = 0xDB;
    PutBig32(p + 1, n);
    return 5;
}

}  // namespace ObMeta::MsgPackForms
