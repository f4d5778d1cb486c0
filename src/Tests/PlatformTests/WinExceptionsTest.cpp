// The run mode "WinExceptionsTest": shows whether a derived-to-base pointer conversion
// keeps the address, then finds the displaced std::exception base inside a thrown object.

#include <exception>
#include <iostream>
#include <string>
#include <typeinfo>

#include <boost/format.hpp>

#include "Platform/LinuxImpl/ExceptionCast.h"
#include "Utils/AppEntry.h"

namespace {

template <class Derived, class Base>
void PrintCast(const Derived& object) {
    const void* asDerived = &object;
    const void* asBase = static_cast<const Base*>(&object);
    std::cout << boost::format("Cast %s -> %s is %s") % typeid(Derived).name() % typeid(Base).name() %
                     (asDerived == asBase ? "same" : "not same")
              << std::endl;
}

namespace First {

class A {
public:
    virtual ~A() = default;
};

class B : public A {};

}  // namespace First

namespace Second {

class A {
public:
    virtual void Op() {}
    virtual ~A() = default;

private:
    std::string m_a;
};

class B : public A {
public:
    virtual void Op2() {}

private:
    std::string m_b;
};

class C : public B, public std::exception {
public:
    C() : m_message("Everything is fine") {}
    void Op() override {}
    void Op2() override {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

class D : public C {
private:
    std::string m_d;
};

}  // namespace Second

[[noreturn]] void Thrower() { throw Second::D(); }

void CastTest() {
    PrintCast<First::B, First::A>(First::B());
    const Second::D d;
    PrintCast<Second::D, std::exception>(d);
    try {
        Thrower();
    } catch (...) {
        // The filter runs on the exception being handled, as a structured-exception filter would.
        const WinExcept::ExceptionPointers ep = WinExcept::CurrentExceptionPointers();
        WinExcept::PrintExceptionFilter(&ep);
    }
}

const Utils::DelayInit::Functor g_entry = Utils::AppEntry::RegisterItem(
    "WinExceptionsTest",
    [](const Utils::ArgStringList&) {
        CastTest();
        return 0;
    },
    true);

}  // namespace
