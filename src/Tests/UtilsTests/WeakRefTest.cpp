// Built-in check of weak references: values while the host lives, empty handles after.

#include <memory>
#include <string>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/WeakRef.h"

namespace {

class IFace {
public:
    virtual ~IFace() = default;
    virtual int Answer() const = 0;
};

class Hosting : public IFace {
public:
    int Answer() const override { return 16; }
    // Belongs to the object that its handles point to, so host and object end together.
    Utils::WeakRefHost m_host;
};

void ValuesAndCopies() {
    // Held by pointer so that the test can end the host while the handles are still in scope.
    auto host = std::make_unique<Utils::WeakRefHost>();
    Utils::WeakRef<std::string> doom = host->Create<std::string>("Doom");
    Utils::WeakRef<int> sixteen = host->Create(16);
    Utils::WeakRef<int> copy = sixteen;
    TUT_ASSERT(doom.Value() == "Doom");
    TUT_ASSERT(sixteen.Value() == 16);
    TUT_ASSERT(copy.Value() == 16);
    TUT_ASSERT(copy == sixteen);
    host.reset();
    // The copy is emptied too, although it was never created by the host directly.
    TUT_ASSERT(doom.Empty() && sixteen.Empty() && copy.Empty());
}

void InterfacesOfTheHost() {
    Hosting obj;
    // The handle type may be a reference or a pointer to an interface; both reach Hosting's
    // override, which returns 16.
    Utils::WeakRef<IFace&> byRef = obj.m_host.Create<IFace&>(obj);
    Utils::WeakRef<IFace*> byPtr = obj.m_host.Create<IFace*>(&obj);
    TUT_ASSERT(byRef.Value().Answer() == 16);
    TUT_ASSERT(byPtr.Value()->Answer() == 16);
    TUT_ASSERT(!obj.m_host.Empty());
}

void HandlesLeaveTheirHost() {
    Utils::WeakRefHost host;
    int x = 0;
    {
        Utils::WeakRef<int*> a = host.Create(&x);
        Utils::WeakRef<int*> b = host.Create(&x);
        // Two separate Create calls for the same pointer give equal handles, while a default-made
        // handle differs from them.
        TUT_ASSERT(a == b);
        TUT_ASSERT(a != Utils::WeakRef<int*>());
        TUT_ASSERT(!host.Empty());
    }
    // Both handles left scope above, and the host notices it without any call from here.
    TUT_ASSERT(host.Empty());
}

}  // namespace

namespace UtilsTests {

void WeakRefTest() {
    ValuesAndCopies();
    InterfacesOfTheHost();
    HandlesLeaveTheirHost();
}

}  // namespace UtilsTests
