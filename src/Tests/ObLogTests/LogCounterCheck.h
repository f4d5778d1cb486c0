#pragma once

#include <cstdint>

namespace ObLogV2Tests {

// Counts the records the log root writes between its creation and a check.
class LogCounterCheck {
public:
    LogCounterCheck();
    // Throws ESS::Exception "Bad log record count delta: expected N, actual M".
    void CheckDelta(std::uint32_t expected) const;

private:
    std::uint32_t m_start;
};

}  // namespace ObLogV2Tests
