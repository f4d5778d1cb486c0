#pragma once

// The run-time type of one reflected field: its kind and, for the kinds that need one, the
// way to reach the value (vector accessor, nested record, smart enumeration).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ObMeta/ObMetaEnum.h"
#include "Utils/IBasicInterface.h"

namespace ObMeta {

class ObjectBase;
struct Info;

// The accessor over one vector member, made per use.
class IArray : public Utils::IBasicInterface {
public:
    // The room an accessor takes: each is made in place for one visit, without allocating.
    static constexpr std::size_t c_slotSize = 2 * sizeof(void*);

    virtual std::uint64_t Size() const = 0;
    // New elements are value-initialised, surplus ones destroyed.
    virtual void Resize(std::uint64_t count) = 0;
    virtual void* At(std::uint64_t index) = 0;
    // The element as a record; a fatal stop for vectors of simple values.
    virtual ObjectBase* AtObj(std::uint64_t index) = 0;
};

// The description of a smart enumeration's field type, shared by every field of that type.
struct EnumMetaInfo {
    const SmartEnum::RawEnumInfo* m_rawInfo = nullptr;
    std::string m_typeName;
    std::function<SmartEnum*(void*)> m_extract;
};

class FieldType {
public:
    // The ids are also the kind tags of the MessagePack form: never renumber.
    enum Type : std::int32_t {
        tBool = 0,
        tUInt8 = 1,
        tInt16 = 2,
        tInt32 = 3,
        tInt64 = 4,
        tUInt16 = 5,
        tUInt32 = 6,
        tUInt64 = 7,
        tFloat = 8,
        tDouble = 9,
        tString = 10,
        tWString = 11,
        tByteArray = 12,
        tEnum = 13,
        tSmartEnum = 14,
        tVector = 15,
        tComplexType = 16,
    };

    // Makes the accessor over the vector member in slot (IArray::c_slotSize bytes, aligned
    // as a pointer) and returns it; the caller destroys it.
    using ArrayFactory = std::function<IArray*(void* pMember, void* slot)>;
    using ObjExtract = std::function<ObjectBase*(void*)>;

    static constexpr bool TypeIsSimple(Type t) { return t >= tBool && t < tSmartEnum; }

    // Simple kinds except tEnum.
    explicit FieldType(Type t);
    // tEnum, with the plain enumeration's type name.
    FieldType(Type t, std::string enumTypeName);
    // tSmartEnum.
    FieldType(Type t, std::shared_ptr<const EnumMetaInfo> enumInfo);
    // tComplexType: how to reach the nested record and its class's description.
    FieldType(Type t, ObjExtract objExtract, std::shared_ptr<const Info> complexType);
    // tVector: the elements' type and the accessor factory.
    FieldType(Type t, const FieldType& itemType, ArrayFactory fn);

    Type m_type;
    std::shared_ptr<const FieldType> m_itemType;
    ArrayFactory m_arrayFactory;
    std::shared_ptr<const Info> m_complexType;
    ObjExtract m_objExtract;
    std::string m_enumTypeName;
    std::shared_ptr<const EnumMetaInfo> m_enumInfo;
};

// The accessor over one vector member for one visit, made in place by the field type's
// factory: walking a vector allocates nothing.
class ArrayAccess {
public:
    ArrayAccess(const FieldType& vectorType, void* pMember);
    ~ArrayAccess() { m_arr->~IArray(); }
    ArrayAccess(const ArrayAccess&) = delete;
    ArrayAccess& operator=(const ArrayAccess&) = delete;

    IArray* Get() const { return m_arr; }

private:
    alignas(void*) unsigned char m_slot[IArray::c_slotSize];
    IArray* m_arr;
};

}  // namespace ObMeta
