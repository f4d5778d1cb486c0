#pragma once

// Small reflected records shared by the reflection, walk and MessagePack tests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ObMeta/ObMetaEnum.h"
#include "ObMeta/ObMetaInfo.h"
#include "ObMeta/ObjectBase.h"
#include "Utils/ByteArray.h"

namespace ObMetaTesting {

using Cached = ObMeta::ObjectBaseCached<ObMeta::DefaultMetaCache>;

OBMETA_SMART_ENUM(Colour, Red, Green, Blue);
// Integers that differ from the indexes: the wire carries the integer.
OBMETA_SMART_ENUM(Sparse, First = 5, Second = 2, Third = 0);
OBMETA_SMART_ENUM(NoZero, One = 1, Two = 2);

enum class Plain : std::int32_t { A = 0, B = 7, C = -3 };

struct Inner : Cached {
    std::int32_t m_a = 0;
    std::string m_s;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_a);
        OBMETA_ADD_FIELD(info, m_s);
        return info;
    }
    bool operator==(const Inner& o) const { return m_a == o.m_a && m_s == o.m_s; }
};

struct Empty : Cached {
    std::shared_ptr<ObMeta::Info> CreateInfo() override { return std::make_shared<ObMeta::Info>(this); }
};

struct GrandBase : Cached {
    std::int32_t m_g = 0;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_g);
        return info;
    }
};

struct Base : GrandBase {
    bool m_b = false;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        info->m_base = GrandBase::CreateInfo();
        OBMETA_ADD_FIELD(info, m_b);
        return info;
    }
};

// Every kind once, a base with a base of its own, a nested record and both vector forms.
struct Everything : Base {
    bool m_bool = false;
    std::uint8_t m_u8 = 0;
    std::int16_t m_i16 = 0;
    std::int32_t m_i32 = 0;
    std::int64_t m_i64 = 0;
    std::uint16_t m_u16 = 0;
    std::uint32_t m_u32 = 0;
    std::uint64_t m_u64 = 0;
    float m_f = 0;
    double m_d = 0;
    std::string m_str;
    std::wstring m_wstr;
    Utils::ByteArray m_bytes;
    Plain m_plain = Plain::A;
    Sparse m_sparse;
    std::vector<std::int32_t> m_ints;
    Inner m_inner;
    std::vector<Inner> m_inners;
    std::vector<Plain> m_plains;

    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        info->m_base = Base::CreateInfo();
        OBMETA_ADD_FIELD(info, m_bool);
        OBMETA_ADD_FIELD(info, m_u8);
        OBMETA_ADD_FIELD(info, m_i16);
        OBMETA_ADD_FIELD(info, m_i32);
        OBMETA_ADD_FIELD(info, m_i64);
        OBMETA_ADD_FIELD(info, m_u16);
        OBMETA_ADD_FIELD(info, m_u32);
        OBMETA_ADD_FIELD(info, m_u64);
        OBMETA_ADD_FIELD(info, m_f);
        OBMETA_ADD_FIELD(info, m_d);
        OBMETA_ADD_FIELD(info, m_str);
        OBMETA_ADD_FIELD(info, m_wstr);
        OBMETA_ADD_FIELD(info, m_bytes);
        OBMETA_ADD_FIELD(info, m_plain);
        OBMETA_ADD_FIELD(info, m_sparse);
        OBMETA_ADD_FIELD(info, m_ints);
        OBMETA_ADD_FIELD(info, m_inner);
        OBMETA_ADD_FIELD(info, m_inners);
        OBMETA_ADD_FIELD(info, m_plains);
        return info;
    }
};

// Another polymorphic base and a plain part first, the reflection base last: the ObjectBase
// subobject does not sit at the start of the object, and m_x lies before it.
struct Polymorphic {
    virtual ~Polymorphic() = default;
    std::int64_t m_pad0 = 0x2222;
};

struct PlainPart {
    std::int64_t m_pad1 = 0x1111;
    std::int32_t m_x = 0;
};

struct SecondBase : Polymorphic, PlainPart, Cached {
    std::int32_t m_y = 0;
    std::shared_ptr<ObMeta::Info> CreateInfo() override {
        auto info = std::make_shared<ObMeta::Info>(this);
        OBMETA_ADD_FIELD(info, m_x);
        OBMETA_ADD_FIELD(info, m_y);
        return info;
    }
};

}  // namespace ObMetaTesting
