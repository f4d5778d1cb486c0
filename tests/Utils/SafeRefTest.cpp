/*
 * Tests references that count themselves in the object they point to, so that destroying an object
 * still in use is noticed. Copies and assignments must keep the count exact. A leftover reference
 * is reported through an optional flag, or ends the process when no flag was given.
 */
#include <gtest/gtest.h>

#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Utils/SafeRef.h"

namespace SafeRefTesting {

// The references are typed on this interface, while the count lives in the server base of the
// concrete class.
class IGreeter {
public:
    virtual ~IGreeter() = default;
    virtual int Greet() const = 0;
};

class Greeter : public IGreeter, public Utils::SafeRefServer {
public:
    using SafeRefServer::SafeRefServer;
    int Greet() const override { return 42; }
};

}  // namespace SafeRefTesting

namespace {

using SafeRefTesting::Greeter;
using SafeRefTesting::IGreeter;

TEST(SafeRef, CountsEveryCopyAndAssignment) {
    Greeter a;
    Greeter b;
    {
        Utils::SafeRef<IGreeter> r1(&a);
        Utils::SafeRef<IGreeter> r2 = r1;
        Utils::SafeRef<IGreeter> r3(&b);
        EXPECT_EQ(a.SafeRefCount(), 2);
        r2 = r3;  // releases a, then takes b
        EXPECT_EQ(a.SafeRefCount(), 1);
        EXPECT_EQ(b.SafeRefCount(), 2);
        r2 = *&r2;  // self-assignment changes nothing
        EXPECT_EQ(b.SafeRefCount(), 2);
        EXPECT_EQ(r1->Greet(), 42);
    }
    EXPECT_EQ(a.SafeRefCount(), 0);
    EXPECT_EQ(b.SafeRefCount(), 0);
}

TEST(SafeRef, AnEmptyReferenceIsRefusedOnUse) {
    Utils::SafeRef<IGreeter> empty;
    // The cast gives the null pointer a concrete type, so this goes through the pointer
    // constructor and must still end up empty.
    Utils::SafeRef<IGreeter> fromNull(static_cast<Greeter*>(nullptr));
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(fromNull.IsEmpty());
    EXPECT_EQ(empty.Describe(), "<unsupported>");
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { empty->Greet(); }), L"m_pIntf");
}

TEST(SafeRef, ALeakSeenThroughTheFlagDoesNotStopTheProcess) {
    bool noLeak = false;
    // Raw storage keeps the compiler from running the reference's destructor, so the count is
    // still 1 when g dies. The flag, true since construction, then turns false.
    alignas(Utils::SafeRef<IGreeter>) unsigned char storage[sizeof(Utils::SafeRef<IGreeter>)];
    {
        Greeter g(&noLeak);
        EXPECT_TRUE(noLeak);
        new (storage) Utils::SafeRef<IGreeter>(&g);  // abandoned, never released
    }
    EXPECT_FALSE(noLeak);
}

// Runs in a child process because the delete is fatal. Two references are alive, so the message
// must contain the count 2 and the concrete type, not the interface.
TEST(SafeRefDeathTest, DestroyingAReferencedObjectReportsCountAndType) {
    EXPECT_EXIT(
        {
            auto* pGreeter = new Greeter();
            Utils::SafeRef<IGreeter> r1(pGreeter);
            Utils::SafeRef<IGreeter> r2(pGreeter);
            delete pGreeter;
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "~SafeRefServer 2 TYPE \\{SafeRefTesting::Greeter\\}");
}

}  // namespace
