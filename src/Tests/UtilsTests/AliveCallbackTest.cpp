// Built-in check of alive callbacks: wrapped handlers act while their owner lives and
// are dropped silently once it is gone.

#include <functional>
#include <memory>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/AliveCallback.h"

namespace UtilsTests {

void AliveCallbackTest() {
    int counter = 0;
    std::function<void()> h0;
    std::function<void(int, int)> h2;
    std::function<void(int&, std::unique_ptr<int>)> h3;

    auto calls = [&] {
        h0();
        h2(1, 2);
        h3(counter, std::make_unique<int>(5));
    };

    {
        Utils::AliveCallback<Utils::details::ThreadUnsafe> alive;
        h0 = alive.Wrap<void()>([&counter] { ++counter; });
        h2 = alive.Wrap<void(int, int)>([&counter](int a, int b) { counter += a + b; });
        h3 = alive.Wrap<void(int&, std::unique_ptr<int>)>([](int& c, std::unique_ptr<int> p) { c += *p; });
        calls();
        TUT_ASSERT(counter == 9);
    }

    calls();  // the owner is gone: nothing happens
    TUT_ASSERT(counter == 9);
}

}  // namespace UtilsTests
