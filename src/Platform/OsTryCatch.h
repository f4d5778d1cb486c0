#pragma once

#include <cstdint>
#include <memory>

#include "Utils/ExceptionInfo.h"
#include "Utils/Executor.h"

namespace Platform {

enum OsTryCatchType : std::int32_t {
    enOsTCTRegular = 0,     // thrown exception objects only
    enOsTCTDefault = 1,     // the same as enOsTCTRegular
    enOsTCTAllWindows = 2,  // also hardware faults: access violations, division by zero,
                            // illegal instructions, stack overflow
};

// Runs the work on the calling thread and describes what escaped it (the Windows
// exception description: code, address, stack at a fault, a thrown object's type and
// text); null when the work ran to its end. A hardware fault under enOsTCTRegular is not
// taken: it goes on to an outer enOsTCTAllWindows call, the unhandled-fault filter and
// the process's default handling, as if this call were not there. A taken fault skips
// the destructors of the work's objects between the fault and here.
std::unique_ptr<Utils::ExceptionInfo> OsTryCatch(Utils::IExecutor& work, OsTryCatchType catchType);

}  // namespace Platform
