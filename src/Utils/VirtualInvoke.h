#pragma once

// A call packaged as an object: a function or a method with its arguments captured at
// construction, made later through IVirtualInvoke::Invoke(). Wrappers own only their own
// fields: the object of a method and arguments held by reference must outlive Invoke().

#include <functional>
#include <utility>

#include "ESS/Assert.h"
#include "Utils/IBasicInterface.h"

namespace Utils {

class IVirtualInvoke : public IBasicInterface {
public:
    virtual void Invoke() = 0;
};

class VIFunction : public IVirtualInvoke {
public:
    explicit VIFunction(void (*fn)()) : m_fn(fn) {}
    void Invoke() override { m_fn(); }

private:
    void (*m_fn)();
};

template <class P>
class VIFunctionWithParam : public IVirtualInvoke {
public:
    VIFunctionWithParam(void (*fn)(P), P param) : m_fn(fn), m_param(std::move(param)) {}
    void Invoke() override { m_fn(m_param); }

private:
    void (*m_fn)(P);
    P m_param;
};

template <class P>
class VIFunctionWithRefParam : public IVirtualInvoke {
public:
    VIFunctionWithRefParam(void (*fn)(P&), P& param) : m_fn(fn), m_param(param) {}
    void Invoke() override { m_fn(m_param); }

private:
    void (*m_fn)(P&);
    P& m_param;
};

template <class P>
class VIFunctionWithConstRefParam : public IVirtualInvoke {
public:
    VIFunctionWithConstRefParam(void (*fn)(const P&), const P& param) : m_fn(fn), m_param(param) {}
    void Invoke() override { m_fn(m_param); }

private:
    void (*m_fn)(const P&);
    const P m_param;
};

template <class T>
class VIMethod : public IVirtualInvoke {
public:
    VIMethod(void (T::*method)(), T* object) : m_method(method), m_object(object) {}
    void Invoke() override { (m_object->*m_method)(); }

private:
    void (T::*m_method)();
    T* m_object;
};

template <class T, class P>
class VIMethodWithParam : public IVirtualInvoke {
public:
    VIMethodWithParam(void (T::*method)(P), T* object, P param)
        : m_method(method), m_object(object), m_param(std::move(param)) {}
    void Invoke() override { (m_object->*m_method)(m_param); }

private:
    void (T::*m_method)(P);
    T* m_object;
    P m_param;
};

template <class T, class P>
class VIMethodWithRefParam : public IVirtualInvoke {
public:
    VIMethodWithRefParam(void (T::*method)(P&), T* object, P& param)
        : m_method(method), m_object(object), m_param(param) {}
    void Invoke() override { (m_object->*m_method)(m_param); }

private:
    void (T::*m_method)(P&);
    T* m_object;
    P& m_param;
};

template <class T, class P>
class VIMethodWithConstRefParam : public IVirtualInvoke {
public:
    VIMethodWithConstRefParam(void (T::*method)(const P&), T* object, const P& param)
        : m_method(method), m_object(object), m_param(param) {}
    void Invoke() override { (m_object->*m_method)(m_param); }

private:
    void (T::*m_method)(const P&);
    T* m_object;
    const P m_param;
};

// The first argument is the caller's object; the second a held copy passed by reference.
template <class T, class P1, class P2>
class VIMethodWithTwoParam : public IVirtualInvoke {
public:
    VIMethodWithTwoParam(void (T::*method)(P1&, const P2&), T* object, P1& param1, const P2& param2)
        : m_method(method), m_object(object), m_param1(param1), m_param2(param2) {}
    void Invoke() override { (m_object->*m_method)(m_param1, m_param2); }

private:
    void (T::*m_method)(P1&, const P2&);
    T* m_object;
    P1& m_param1;
    const P2 m_param2;
};

// Holds a callable; invoking an empty one is the fatal "boost::bad_function_call".
template <class F = std::function<void()>>
class VIFunctor : public IVirtualInvoke {
public:
    explicit VIFunctor(F fn) : m_fn(std::move(fn)) {}
    void Invoke() override { ESS_CHECKED_CALL(m_fn); }

private:
    F m_fn;
};

}  // namespace Utils
