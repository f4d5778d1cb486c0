#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Utils/NotificationHandle.h"

namespace Platform {

class SysExceptionInfoBase;

// What the fatal stop tells its observers: stage 0 on every entry, stage 1 once per
// process after the failure text was written.
struct ExitInformation {
    std::int32_t m_stage = 0;
    std::wstring m_text;       // the full failure text; "<no description>" when none was given
    std::wstring m_textBrief;  // the failed condition, or the unhandled-fault summary
    const SysExceptionInfoBase* m_sysInfo = nullptr;
};

// The subscription lasts as long as the returned handle.
Utils::NotificationHandle AddExitObserver(const std::function<void(const ExitInformation&)>& fn);

// Calls every observer, oldest first. Called only by the fatal stop.
void NotifyExitObservers(const ExitInformation& info);

}  // namespace Platform
