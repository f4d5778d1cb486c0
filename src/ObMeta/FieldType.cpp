/*
 * Builds the run-time description of a field and the in-place accessor over a vector member. The
 * overload picked fixes which extra data is stored, and asserts tie each overload to its kinds.
 * ArrayAccess then runs the factory that the vector constructor stored.
 */
#include "ObMeta/FieldType.h"

#include <utility>

#include "ESS/Assert.h"

namespace ObMeta {

FieldType::FieldType(Type t) : m_type(t) {
    ESS_ASSERT(TypeIsSimple(t));
    ESS_ASSERT(t != tEnum);
}

FieldType::FieldType(Type t, std::string enumTypeName) : m_type(t), m_enumTypeName(std::move(enumTypeName)) {
    ESS_ASSERT(m_type == tEnum);
}

FieldType::FieldType(Type t, std::shared_ptr<const EnumMetaInfo> enumInfo) : m_type(t), m_enumInfo(std::move(enumInfo)) {
    ESS_ASSERT(m_type == tSmartEnum);
}

FieldType::FieldType(Type t, ObjExtract objExtract, std::shared_ptr<const Info> complexType) : m_type(t) {
    ESS_ASSERT(t == tComplexType);
    m_objExtract = std::move(objExtract);
    m_complexType = std::move(complexType);
    // Tests the members, since both parameters have been moved from by now.
    ESS_ASSERT(m_complexType && m_objExtract);
}

FieldType::FieldType(Type t, const FieldType& itemType, ArrayFactory fn) : m_type(t) {
    ESS_ASSERT(t == tVector);
    ESS_ASSERT(fn);
    m_itemType = std::make_shared<const FieldType>(itemType);
    m_arrayFactory = std::move(fn);
}

ArrayAccess::ArrayAccess(const FieldType& vectorType, void* pMember)
    : m_arr(ESS_CHECKED_CALL(vectorType.m_arrayFactory, pMember, m_slot)) {
    ESS_ASSERT(m_arr != 0);
}

}  // namespace ObMeta
