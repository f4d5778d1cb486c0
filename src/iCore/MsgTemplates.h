#pragma once

// The two message templates every message of the program is made from: MsgParam calls a
// member function of its destination with one parameter, MsgSimple one without.
//
// Usage:
//     obj.PutMsgToThread(new iCore::MsgParam<Obj*, void (Obj::*)(int), int>(&obj, &Obj::OnValue, 5, true),
//                        false);

#include <sstream>
#include <string>
#include <type_traits>

#include "ESS/Assert.h"
#include "Platform/TypeName.h"
#include "Utils/DeleteIfPointer.h"
#include "iCore/MsgBase.h"

namespace iCore {

// keepParam true: the message may be cloned and never deletes a pointer parameter;
// false: it cannot be cloned and owns a pointer parameter, deleted with the message
// whether it ran or not.
template <class Obj, class Method, class Param>
class MsgParam : public MsgBase {
public:
    MsgParam(Obj obj, Method method, Param param, bool keepParam)
        : MsgBase(obj), m_keepParam(keepParam), m_obj(obj), m_method(method), m_param(std::move(param)) {}

    ~MsgParam() override {
        if constexpr (std::is_pointer_v<Param>) {
            if (!m_keepParam) Utils::Detail::TryDeletePointer::Do(m_param);
        }
    }

    void Execute() override {
        if (!CheckDestination()) return;
        CheckSignature();
        // The parameter stays in the message: a method taking it by value gets a copy, one
        // taking a reference works on the message's own (a message runs once).
        (m_obj->*m_method)(m_param);
    }

    MsgBase* Clone() override {
        ESS_ASSERT(m_keepParam);
        return new MsgParam(m_obj, m_method, m_param, m_keepParam);
    }

    std::string ToString() const override {
        std::ostringstream out;
        out << "Msg " << Platform::TypeNameOf<Obj>() << " param " << Platform::TypeNameOf<Param>();
        return out.str();
    }

private:
    bool m_keepParam;  // first: it fills the base's tail padding, a message is 8 bytes smaller
    Obj m_obj;
    Method m_method;
    Param m_param;
};

template <class Obj, class Method>
class MsgSimple : public MsgBase {
public:
    MsgSimple(Obj obj, Method method) : MsgBase(obj), m_obj(obj), m_method(method) {}

    void Execute() override {
        if (!CheckDestination()) return;
        CheckSignature();
        (m_obj->*m_method)();
    }

    MsgBase* Clone() override { return new MsgSimple(m_obj, m_method); }

    std::string ToString() const override {
        std::ostringstream out;
        out << "Msg " << Platform::TypeNameOf<Obj>();
        return out.str();
    }

private:
    Obj m_obj;
    Method m_method;
};

}  // namespace iCore
