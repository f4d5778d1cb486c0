#pragma once

// Resets every reflected field of a record to its empty value: numbers 0, flags false,
// texts and vectors empty, a smart enumeration to its first value with the integer 0,
// nested records field by field. Records clear themselves with ObjectClear at the end of
// their constructors.

#include <cstdint>
#include <memory>
#include <string>

#include "ESS/Assert.h"
#include "ObMeta/ObMetaDispatcher.h"
#include "ObMeta/ObMetaEnum.h"
#include "Utils/ByteArray.h"

namespace ObMeta {

class ObMetaObjectClearProcessor {
public:
    void RootBegin(ObjectBase*, std::shared_ptr<const Info>) {}
    void RootEnd(ObjectBase*, std::shared_ptr<const Info>) {}
    void ParentBegin(ObjectBase*, std::shared_ptr<const Info>) {}
    void ParentEnd(ObjectBase*, std::shared_ptr<const Info>) {}

    template <class T>
    void FieldSimple(const DispatchedField&, T* p) {
        Clear(p);
    }

    bool FieldComplex(const DispatchedField&, ObjectBase*) { return true; }
    void FieldComplexEnd(const DispatchedField&, ObjectBase*) {}

    void VectorBegin(const DispatchedVector& v) {
        ESS_ASSERT(v.m_vector);
        v.m_vector->Resize(0);
    }
    // The vector is empty by now: no element is ever visited.
    template <class T>
    void VectorItemSimple(const DispatchedVector&, std::uint64_t, T*) {}
    void VectorItemComplexBegin(const DispatchedVector&, std::uint64_t) {}
    void VectorItemComplexEnd(const DispatchedVector&, std::uint64_t) {}
    void VectorEnd(const DispatchedVector&) {}

private:
    template <class T>
    static void Clear(T* p) {
        *p = T{};
    }
    static void Clear(std::string* p) { p->clear(); }
    static void Clear(std::wstring* p) { p->clear(); }
    static void Clear(EnumValue* p) { p->m_value = 0; }
    // A null array stays null. Copies share storage until one changes: the resize gives
    // this array storage of its own first, so the other copies keep their bytes.
    static void Clear(Utils::ByteArray* p) {
        if (!p->IsNull()) p->Resize(0);
    }
    // The first entry with the integer 0; an enumeration without one throws.
    static void Clear(SmartEnum* p) { static_cast<void>(p->FromInt(EnumValue(0), true)); }
};

// Clears the record with the fields of its base classes.
inline void ObjectClear(ObjectBase* pObj) {
    ObMetaObjectClearProcessor proc;
    DispatchMeta(pObj, proc, true);
}

}  // namespace ObMeta
