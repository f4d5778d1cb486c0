#pragma once

#include <cstdint>
#include <memory>

#include "Utils/ExceptionInfo.h"
#include "Utils/Executor.h"

namespace Platform {

enum class OsTryCatchType : std::int32_t {
    enOsTCTRegular = 0,     // thrown exception objects only
    enOsTCTDefault = 1,     // the same as enOsTCTRegular
    enOsTCTAllWindows = 2,  // also hardware faults
};

// Runs the work and describes what escaped it: null when the work ran to its end.
std::unique_ptr<Utils::ExceptionInfo> OsTryCatch(Utils::IExecutor& work, OsTryCatchType type);

}  // namespace Platform
