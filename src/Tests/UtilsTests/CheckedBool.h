#pragma once

#include <optional>
#include <string>

#include "ESS/Assert.h"
#include "Utils/BoolFromStr.h"

namespace UtilsTests {

// The result of Utils::BoolFromStr for the checks: reading a value that is not there is
// a failed assertion, as the checks expect, instead of undefined behaviour.
class CheckedBool {
public:
    explicit CheckedBool(std::optional<bool> value) : m_value(value) {}
    bool operator*() const {
        ESS_ASSERT(m_value.has_value());
        return *m_value;
    }
    bool operator!() const { return !m_value.has_value(); }

private:
    std::optional<bool> m_value;
};

inline CheckedBool BoolFromStr(const std::string& text) { return CheckedBool(Utils::BoolFromStr(text)); }
inline CheckedBool BoolFromStr(const std::wstring& text) { return CheckedBool(Utils::BoolFromStr(text)); }

}  // namespace UtilsTests
