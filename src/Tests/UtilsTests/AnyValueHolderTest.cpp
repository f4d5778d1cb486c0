// Built-in check of the any-value holder: emptiness, typed access, owned pointers, equality.

#include <functional>
#include <string>
#include <typeinfo>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/AnyValueHolder.h"
#include "Utils/TutUtils.h"

namespace {

using Holder = Utils::AnyValueHolder;

// Counts destructions in a counter outside the object, so a deletion can still be seen once the
// object is gone.
struct X {
    explicit X(int& counter) : m_counter(counter) {}
    ~X() { ++m_counter; }
    int& m_counter;
};

// Has no operator==, yet a holder must be able to store it.
struct NoEquality {};

void Test() {
    Holder h = int{10};
    TUT_ASSERT(h);
    h = Holder();
    TUT_ASSERT(!h);

    // With nothing held even TryAs and IsType are failed assertions; a held value of another type
    // merely makes them answer no, as checked below.
    Utils::CheckAssertion([&h] { h.As<int>(); }, true);
    Utils::CheckAssertion([&h] { h.TryAs<int>(); }, true);
    Utils::CheckAssertion([&h] { h.IsType<int>(); }, true);
    Utils::CheckAssertion([&h] { h.TypeName(); }, true);

    int counter = 0;
    {
        // The holder owns the object behind a raw pointer: As<X*>() only lends it, and the end of
        // the scope deletes it once.
        Holder owner(new X(counter));
        X* p = owner.As<X*>();
        TUT_ASSERT(&p->m_counter == &counter);
    }
    TUT_ASSERT(counter == 1);

    { Holder(std::string("123")), Holder(2016); }

    h = std::string("123");
    TUT_ASSERT(h.As<std::string>() == "123");
    TUT_ASSERT(*(h.TryAs<std::string>()) == "123");
    TUT_ASSERT(!(h.TryAs<int>()));
    TUT_ASSERT(h.IsType<std::string>());
    TUT_ASSERT(!h.IsType<int>());
    TUT_ASSERT(h.TypeName() == typeid(std::string).name());

    h = int{10};
    TUT_ASSERT(h.Equal( int{10} ));
    TUT_ASSERT(!h.Equal( int{} ));
    TUT_ASSERT(!h.Equal( std::string{"123"} ));
    // Unlike the typed reads, Equal accepts an empty holder and returns false.
    TUT_ASSERT(!Holder{}.Equal( int{} ));

    Holder hEmpty;
    Holder hStr(std::string("123"));
    Holder hInt0(0);
    Holder hIntCopy0(0);
    Holder hInt1(1);
    Holder hX = NoEquality();
    TUT_ASSERT(hEmpty != hStr);
    TUT_ASSERT(hStr == hStr);
    TUT_ASSERT(hInt0 != hStr);
    TUT_ASSERT(hInt0 != hInt1);
    TUT_ASSERT(hInt0 == hIntCopy0);
    TUT_ASSERT(hStr != hX);
    // A value whose type has no equality is unequal even to itself, whereas hStr equals itself
    // above.
    TUT_ASSERT(hX != hX);
}

}  // namespace

namespace UtilsTests {

void AnyValueHolderTest() { Test(); }

}  // namespace UtilsTests
