#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "Platform/LinuxImpl/ExceptionPointers.h"
#include "Utils/ExceptionInfo.h"

namespace WinExcept {

// Adds what a code's row knows beyond the code's name.
using DetailStep = std::function<void(const ExceptionPointers&, Utils::ExceptionInfo&)>;

struct ExceptionCodeRow {
    std::string m_name;
    DetailStep m_detail;  // may be empty
};

using ExceptionCodeTable = std::map<std::uint32_t, ExceptionCodeRow>;

// The named codes (29 rows); built afresh for every description.
ExceptionCodeTable MakeExceptionCodeTable();

}  // namespace WinExcept
