#pragma once

// One field of a reflected record reached by its name, with a handler chosen by the
// field's kind through a typed-call table. The handler family here sets a field from a
// narrow text: integer and flag fields take the lexical cast of the text, every other kind
// refuses with FieldSetBadType.
//
// Usage:
//     bool found = ObMeta::FieldSet(record, "m_port", "8080");  // false: no such field or refused kind
//     // or, to see a refusal as an exception:
//     std::string text = "8080";
//     ObMeta::FieldAccess<ObMeta::FieldSetLexicalCastImpl<std::string, boost::is_integral>::Handler>(
//         record, "m_port", text);

#include <memory>
#include <string>
#include <type_traits>

#include <boost/type_traits/is_integral.hpp>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "ObMeta/FieldType.h"
#include "ObMeta/ObMetaInfo.h"
#include "ObMeta/ObjectBase.h"
#include "ObMeta/TypedCall.h"
#include "Utils/LexicalCastV2.h"

namespace ObMeta {

class FieldSetBadType : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

// TValue: what the field is set from; Trait<T>::value: whether a field of type T takes it.
template <class TValue, template <class> class Trait>
struct FieldSetLexicalCastImpl {
    template <class T>
    struct HandlerReal {
        static void Do(T* pVal, TValue& value) {
            ESS_ASSERT(pVal != 0);
            *pVal = LexicalCast<T>(value);
        }
    };

    template <class T>
    struct HandlerNull {
        static void Do(T*, TValue&) { ESS_THROW(FieldSetBadType, L"FieldSetBadType"); }
    };

    template <class T>
    struct Handler : std::conditional_t<Trait<T>::value, HandlerReal<T>, HandlerNull<T>> {};
};

// Runs the handler of the record's own field with that name (base-class fields are not
// searched; smart enumerations, vectors and nested records never match). False when no
// field matched; the handler's exceptions pass out.
template <template <class> class Handler, class TValue>
bool FieldAccess(ObjectBase& obj, const std::string& name, TValue& value) {
    const std::shared_ptr<const Info> info = obj.MetaInfo();
    ESS_ASSERT(info != 0);
    for (const FieldInfo& field : info->m_fields) {
        const FieldType::Type kind = field.m_type.m_type;
        if (kind > FieldType::tEnum || field.m_name != name) continue;
        const TypedCall<Handler, TValue> table;
        table.Dispatch(kind, reinterpret_cast<char*>(&obj) + field.m_offset, value);
        return true;
    }
    return false;
}

// The form for callers that want a plain answer: false also for a field of a kind that
// does not take a text; a text that does not convert still raises BadLexicalCast.
[[nodiscard]] inline bool FieldSet(ObjectBase& obj, const std::string& name, const std::string& value) {
    std::string text = value;
    try {
        return FieldAccess<FieldSetLexicalCastImpl<std::string, boost::is_integral>::Handler>(obj, name, text);
    } catch (const FieldSetBadType&) {
        return false;
    }
}

}  // namespace ObMeta
