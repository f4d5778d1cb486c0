#pragma once

// The generic walk over a reflected record: DispatchMeta visits the fields in their
// described order (base-class fields first with the with-base flag), descends into nested
// records and vectors, and calls the processor with a pointer of each value's own type.
//
// A processor is a plain class (no base) offering the whole protocol:
//   RootBegin(ObjectBase*, std::shared_ptr<const Info>), RootEnd(same)
//   ParentBegin(ObjectBase*, std::shared_ptr<const Info> base), ParentEnd(same)
//   FieldSimple(const DispatchedField&, T*)             T: the value types of kinds 0..14
//   bool FieldComplex(const DispatchedField&, ObjectBase*)   true: walk the nested record
//   FieldComplexEnd(const DispatchedField&, ObjectBase*)
//   VectorBegin(const DispatchedVector&)                may resize the vector
//   VectorItemSimple(const DispatchedVector&, std::uint64_t index, T*)   kinds 0..14
//   VectorItemComplexBegin(const DispatchedVector&, std::uint64_t index), ...End(same)
//   VectorEnd(const DispatchedVector&)

#include <cstdint>
#include <memory>

#include "ESS/Assert.h"
#include "ObMeta/FieldType.h"
#include "ObMeta/ObMetaInfo.h"
#include "ObMeta/ObjectBase.h"
#include "ObMeta/TypedCall.h"

namespace ObMeta {

struct DispatchedField {
    ObjectBase* m_obj;
    const FieldInfo& m_field;
};

struct DispatchedVector {
    ObjectBase* m_obj;
    const FieldInfo& m_field;
    // The accessor made for this visit: valid until VectorEnd returns.
    IArray* m_vector;
};

template <class Processor>
class MetaDispatcher {
public:
    struct CallForField {
        Processor& m_proc;
        const DispatchedField& m_field;
    };

    struct CallForArrItem {
        Processor& m_proc;
        const DispatchedVector& m_vector;
        std::uint64_t m_index;
    };

    template <class T>
    struct TypedCallField {
        static void Do(T* p, CallForField& call) { call.m_proc.FieldSimple(call.m_field, p); }
    };

    template <class T>
    struct TypedCallArr {
        static void Do(T* p, CallForArrItem& call) { call.m_proc.VectorItemSimple(call.m_vector, call.m_index, p); }
    };

    struct TypedCallContext {
        TypedCall<TypedCallField, CallForField> m_field;
        TypedCall<TypedCallArr, CallForArrItem> m_item;
    };

    // Built once per processor type: the tables depend on nothing else.
    static const TypedCallContext& Context() {
        static constexpr TypedCallContext c_context{};
        return c_context;
    }

    static void DoImpl(ObjectBase* pObj, const std::shared_ptr<const Info>& info, Processor& proc, bool withBase,
                       const TypedCallContext& ctx) {
        ESS_ASSERT(pObj && info);
        if (withBase && info->m_base) {
            proc.ParentBegin(pObj, info->m_base);
            DoImpl(pObj, info->m_base, proc, true, ctx);
            proc.ParentEnd(pObj, info->m_base);
        }

        char* const base = reinterpret_cast<char*>(pObj);
        for (const FieldInfo& field : info->m_fields) {
            void* const pValue = base + field.m_offset;
            const DispatchedField dispatched{pObj, field};
            const FieldType::Type kind = field.m_type.m_type;
            if (FieldType::TypeIsSimple(kind)) {
                CallForField call{proc, dispatched};
                ctx.m_field.DispatchInline(kind, pValue, call);
            } else if (kind == FieldType::tSmartEnum) {
                SmartEnum* const pEnum = ESS_CHECKED_CALL(field.m_type.m_enumInfo->m_extract, pValue);
                CallForField call{proc, dispatched};
                ctx.m_field.DispatchInline(kind, pEnum, call);
            } else if (kind == FieldType::tComplexType) {
                ObjectBase* const pNested = ESS_CHECKED_CALL(field.m_type.m_objExtract, pValue);
                if (proc.FieldComplex(dispatched, pNested)) {
                    DoImpl(pNested, NestedInfo(field.m_type), proc, true, ctx);
                    proc.FieldComplexEnd(dispatched, pNested);
                }
            } else if (kind == FieldType::tVector) {
                WalkVector(pObj, field, pValue, proc, ctx);
            } else {
                ESS_ASSERT(false && "Bad type");
            }
        }
    }

private:
    // A member's or element's dynamic type is its declared type, so the description its
    // field type carries (taken from that class's MetaInfo when the container was
    // described) is the one MetaInfo would give: no cache lookup per nested record.
    static const std::shared_ptr<const Info>& NestedInfo(const FieldType& type) {
        ESS_ASSERT(type.m_complexType);
        return type.m_complexType;
    }

    static void WalkVector(ObjectBase* pObj, const FieldInfo& field, void* pValue, Processor& proc,
                           const TypedCallContext& ctx) {
        const FieldType::Type itemKind = field.m_type.m_itemType->m_type;
        const ArrayAccess access(field.m_type, pValue);
        IArray* const arr = access.Get();
        const DispatchedVector vec{pObj, field, arr};
        proc.VectorBegin(vec);
        const std::uint64_t count = arr->Size();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (itemKind <= FieldType::tEnum) {
                CallForArrItem call{proc, vec, i};
                ctx.m_item.DispatchInline(itemKind, arr->At(i), call);
            } else {
                ObjectBase* const pItem = arr->AtObj(i);
                proc.VectorItemComplexBegin(vec, i);
                DoImpl(pItem, NestedInfo(*field.m_type.m_itemType), proc, true, ctx);
                proc.VectorItemComplexEnd(vec, i);
            }
        }
        proc.VectorEnd(vec);
    }
};

// Walks one record with one processor, given the description of its class (MetaInfo's,
// or one the caller keeps for that class); withBase: also the fields of its base classes.
template <class Processor>
void DispatchMeta(ObjectBase* pObj, const std::shared_ptr<const Info>& info, Processor& proc, bool withBase) {
    ESS_ASSERT(pObj != 0);
    ESS_ASSERT(info);
    proc.RootBegin(pObj, info);
    MetaDispatcher<Processor>::DoImpl(pObj, info, proc, withBase, MetaDispatcher<Processor>::Context());
    proc.RootEnd(pObj, info);
}

// The same with the record's own description.
template <class Processor>
void DispatchMeta(ObjectBase* pObj, Processor& proc, bool withBase) {
    ESS_ASSERT(pObj != 0);
    DispatchMeta(pObj, pObj->MetaInfo(), proc, withBase);
}

}  // namespace ObMeta
