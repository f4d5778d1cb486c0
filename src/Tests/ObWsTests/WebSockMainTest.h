#pragma once

#include <cstdint>
#include <string>

namespace ObWsTests {

struct MainTestOptions {
    bool m_endless = false;
    bool m_alternative = false;  // the huge-data parameter set
    std::int32_t m_timeoutSec = 0;  // endless mode only; 0: none
};

struct WsTestResult {
    bool m_passed = false;
    std::wstring m_text;
};

// One run of a WebSocket server and its clients against each other in this process, on a
// message thread of its own; blocks until the run has ended.
WsTestResult Exec(const MainTestOptions& options);

}  // namespace ObWsTests
