#pragma once

// The walk's processor for MessagePack, both ways: Ser is ObSerializer<...> (writes each
// value) or ObDeserializer<...> (reads each value into the record). Nested records and
// record elements carry no bytes of their own: only their fields do.

#include <cstdint>
#include <memory>

#include "ESS/Assert.h"
#include "ObMeta/ObMetaDispatcher.h"

namespace ObMeta {

template <class Ser>
class ObMetaSerializationProcessor {
public:
    explicit ObMetaSerializationProcessor(Ser& ser) : m_ser(ser) {}

    // By reference: a copy of the description's pointer would cost two atomic counts per
    // record for nothing.
    void RootBegin(ObjectBase*, const std::shared_ptr<const Info>&) {}
    void RootEnd(ObjectBase*, const std::shared_ptr<const Info>&) {}
    void ParentBegin(ObjectBase*, const std::shared_ptr<const Info>&) {}
    void ParentEnd(ObjectBase*, const std::shared_ptr<const Info>&) {}

    template <class T>
    void FieldSimple(const DispatchedField&, T* p) {
        m_ser.Value(p);
    }
    bool FieldComplex(const DispatchedField&, ObjectBase*) { return true; }
    void FieldComplexEnd(const DispatchedField&, ObjectBase*) {}

    void VectorBegin(const DispatchedVector& v) {
        ESS_ASSERT(v.m_vector);
        m_ser.VectorBegin(v);
    }
    template <class T>
    void VectorItemSimple(const DispatchedVector&, std::uint64_t, T* p) {
        m_ser.Value(p);
    }
    void VectorItemComplexBegin(const DispatchedVector&, std::uint64_t) {}
    void VectorItemComplexEnd(const DispatchedVector&, std::uint64_t) {}
    void VectorEnd(const DispatchedVector&) {}

private:
    Ser& m_ser;
};

}  // namespace ObMeta
