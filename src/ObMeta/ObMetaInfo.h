#pragma once

// The description of a reflected record class (ObMeta::Info) and what builds it: the
// field-type choice per member type (InfoTypeExtractor) and the vector accessor (ArrayT).
//
// A record declares its fields in CreateInfo, base class first:
//
//     struct Contact : DbItem {
//         std::shared_ptr<ObMeta::Info> CreateInfo() override {
//             auto info = std::make_shared<ObMeta::Info>(this);
//             info->m_base = DbItem::CreateInfo();       // only when it has a reflected base
//             OBMETA_ADD_FIELD(info, m_name);
//             return info;
//         }
//     };

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "ESS/Assert.h"
#include "ObMeta/FieldType.h"
#include "ObMeta/KindTypes.h"
#include "ObMeta/ObMetaEnum.h"
#include "ObMeta/ObjectBase.h"
#include "Platform/TypeName.h"
#include "Utils/ByteArray.h"

namespace ObMeta {

// One entry of a description's field list.
struct FieldInfo {
    std::string m_name;
    FieldType m_type;
    // From the record's ObjectBase subobject, so the offset holds whatever the order of
    // the record's other bases.
    std::int64_t m_offset;
};

namespace details {

template <class T>
struct IsStdVector : std::false_type {};
template <class T, class A>
struct IsStdVector<std::vector<T, A>> : std::true_type {};

// The kind of a member type that is stored as-is (kinds 0 to 12); -1 for any other type.
// The integer kinds take exactly these types, so the walk's typed pointers alias the member.
template <class T>
constexpr int PlainKindOf() {
    return KindOf<T> <= FieldType::tByteArray ? KindOf<T> : -1;
}

// A plain enumeration travels as a 32-bit integer (ObMeta::EnumValue): it must be one.
template <class T>
constexpr bool IsReflectableEnum() {
    if constexpr (std::is_enum_v<T>) {
        return sizeof(T) == sizeof(std::int32_t) && sizeof(std::underlying_type_t<T>) == sizeof(std::int32_t);
    } else {
        return false;
    }
}

}  // namespace details

// The accessor over a std::vector<T> member (final: its own calls of At bind directly).
template <class T>
class ArrayT final : public IArray {
public:
    static constexpr bool c_isObj = std::is_base_of_v<ObjectBase, T>;

    explicit ArrayT(void* p) : m_vec(Checked(p)) {}

    std::uint64_t Size() const override { return m_vec.size(); }
    void Resize(std::uint64_t count) override { m_vec.resize(count); }
    void* At(std::uint64_t index) override {
        ESS_ASSERT(index < m_vec.size());
        return &m_vec[index];
    }
    ObjectBase* AtObj(std::uint64_t index) override {
        ESS_ASSERT(c_isObj);
        if constexpr (c_isObj) {
            ObjectBase* pRes = static_cast<T*>(At(index));
            ESS_ASSERT(pRes != 0);
            return pRes;
        } else {
            return nullptr;
        }
    }

private:
    static std::vector<T>& Checked(void* p) {
        ESS_ASSERT(p != 0);
        return *static_cast<std::vector<T>*>(p);
    }

    std::vector<T>& m_vec;
};

// Chooses the FieldType of a member type.
struct InfoTypeExtractor {
    struct ObjType {
        template <class T>
        static FieldType Get(T* p) {
            ESS_ASSERT(p != 0);
            return FieldType(FieldType::tComplexType, [](void* pMember) -> ObjectBase* { return static_cast<T*>(pMember); },
                             p->MetaInfo());
        }
    };

    struct SmartEnumType {
        template <class T>
        static FieldType Get() {
            auto info = std::make_shared<EnumMetaInfo>();
            info->m_rawInfo = &T::StaticInfo();
            info->m_typeName = typeid(T).name();
            info->m_extract = [](void* pMember) -> SmartEnum* { return static_cast<T*>(pMember); };
            return FieldType(FieldType::tSmartEnum, std::shared_ptr<const EnumMetaInfo>(std::move(info)));
        }
    };

    // p is the member (a temporary element for a vector's items, which are never read).
    template <class T>
    static FieldType Get(T* p) {
        if constexpr (details::PlainKindOf<T>() >= 0) {
            return FieldType(static_cast<FieldType::Type>(details::PlainKindOf<T>()));
        } else if constexpr (std::is_enum_v<T>) {
            static_assert(details::IsReflectableEnum<T>(), "a reflected plain enumeration must be 32 bits wide");
            return FieldType(FieldType::tEnum, std::string(typeid(T).name()));
        } else if constexpr (std::is_base_of_v<SmartEnum, T>) {
            return SmartEnumType::Get<T>();
        } else if constexpr (std::is_base_of_v<ObjectBase, T>) {
            return ObjType::Get(p);
        } else if constexpr (details::IsStdVector<T>::value) {
            using Item = typename T::value_type;
            // The walk reaches vector elements either as simple values or as records.
            static_assert(details::PlainKindOf<Item>() >= 0 || std::is_enum_v<Item> || std::is_base_of_v<ObjectBase, Item>,
                          "a reflected vector holds simple values or records");
            // std::vector<bool> has no addressable elements.
            static_assert(!std::is_same_v<Item, bool>, "std::vector<bool> cannot be reflected");
            Item temporary{};
            static_assert(sizeof(ArrayT<Item>) <= IArray::c_slotSize && alignof(ArrayT<Item>) <= alignof(void*));
            return FieldType(FieldType::tVector, Get(&temporary),
                             [](void* pMember, void* slot) -> IArray* { return new (slot) ArrayT<Item>(pMember); });
        } else {
            static_assert(sizeof(T) == 0, "this member type cannot be reflected");
        }
    }
};

// The description of one record class; immutable once its CreateInfo returned it.
struct Info {
    template <class T>
    explicit Info(T* pObj) {
        ESS_ASSERT(pObj != 0);
        m_pObj = pObj;
        m_typeKey = typeid(T).name();
        m_typeName = Platform::FormatTypeidName(m_typeKey.c_str());
    }

    template <class M>
    void AddField(const std::string& name, M* pMember) {
        const auto offset = reinterpret_cast<const char*>(pMember) - reinterpret_cast<const char*>(m_pObj);
        m_fields.push_back(FieldInfo{name, InfoTypeExtractor::Get(pMember), static_cast<std::int64_t>(offset)});
    }

    std::string m_typeKey;
    std::string m_typeName;
    std::shared_ptr<const Info> m_base;
    std::vector<FieldInfo> m_fields;
    // Only for the offsets while fields are added; it may outlive the record.
    const ObjectBase* m_pObj = nullptr;
};

}  // namespace ObMeta

// Adds the member under its own name ("m_name").
#define OBMETA_ADD_FIELD(info, member) (info)->AddField(#member, &(member))
