#pragma once

#include "Utils/IBasicInterface.h"

namespace ESS {

// While one lives, the exceptions its thread raises need no stack trace (the exception
// stack-trace policy of the application frame asks IsActive). Disablers nest.
class ExceptionStackTraceScopedDisabler : public Utils::IVirtualDestroy {
public:
    ExceptionStackTraceScopedDisabler();
    ~ExceptionStackTraceScopedDisabler() override;
    ExceptionStackTraceScopedDisabler(const ExceptionStackTraceScopedDisabler&) = delete;
    ExceptionStackTraceScopedDisabler& operator=(const ExceptionStackTraceScopedDisabler&) = delete;

    // The calling thread's flag.
    static bool IsActive();

private:
    const bool m_saved;
};

}  // namespace ESS
