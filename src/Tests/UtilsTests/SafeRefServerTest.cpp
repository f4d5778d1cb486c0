// Built-in check of safe references: references released in time cause no report; an
// object destroyed while one remains reports it through its flag.

#include <new>

#include "ESS/ExceptionHook.h"
#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/SafeRef.h"

namespace {

class TestObj : public Utils::SafeRefServer {
public:
    explicit TestObj(bool* pFlag = nullptr) : SafeRefServer(pFlag) {}
};

using Ref = Utils::SafeRef<TestObj>;

}  // namespace

namespace UtilsTests {

void SafeRefServerTest() {
    ESS::ExceptionHookRethrow<ESS::HookRethrow> hook;
    bool success = true;
    auto heap = std::make_unique<TestObj>(&success);

    try {
        TestObj local;
        Ref a(&local);
        Ref b(heap.get());
        { Ref third(&local); }
        a = b;
    } catch (const ESS::HookRethrow&) {
        TUT_ASSERT(0 && "BAD ~SafeRef()");
    }

    {
        Ref r(heap.get());
        alignas(Ref) unsigned char storage[sizeof(Ref)];
        new (storage) Ref(r);  // abandoned: never used nor released again
    }
    heap.reset();
    TUT_ASSERT(!success);
}

}  // namespace UtilsTests
