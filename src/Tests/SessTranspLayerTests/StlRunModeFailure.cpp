/*
 * Calls the given checks and turns the outcome into an exit code: a normal return gives 0, while a
 * caught std::exception is printed and falls through to 1.
 */
#include "Tests/SessTranspLayerTests/StlRunModeFailure.h"

#include <exception>

#include "Utils/ExceptionInfo.h"
#include "Utils/FmtCout.h"

namespace SessTranspLayerTests {

int ExitCodeOf(const std::function<void()>& checks) {
    try {
        checks();
        return 0;
    } catch (const std::exception& e) {
        Utils::FmtCout::Instance().Add(L"Test failed: {}", Utils::ExceptionInfo(e).ToString());
    }
    return 1;
}

}  // namespace SessTranspLayerTests
