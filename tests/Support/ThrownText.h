#pragma once

#include <functional>
#include <string>

#include "ESS/Exceptions.h"

namespace Testing {

// The text of the ESS::Exception fn throws, or "<nothing thrown>".
inline std::wstring ThrownText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ESS::Exception& e) {
        return e.Text();
    }
    return L"<nothing thrown>";
}

}  // namespace Testing
