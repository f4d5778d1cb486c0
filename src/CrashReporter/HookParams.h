#pragma once

#include <cstdint>
#include <string>

#include "ObMeta/ObMetaEnum.h"

namespace CrashReporter {

// How unhandled faults are caught: not at all, by the reporter's own filter, or by an
// outside dump tool (which this program does not have).
OBMETA_SMART_ENUM(WinHookMode, Off = 0, Internal = 1, Procdump = 2);

struct HookParams {
    bool m_unused = false;  // not read; callers set false
    std::wstring m_reportFolder;
    bool m_fullDump = false;  // the dump adds the process's writable memory
    std::int32_t m_unusedInt = 0;  // not read; callers set 0
    bool m_guardErrorMode = false;
    WinHookMode m_mode = WinHookMode::Procdump;
};

}  // namespace CrashReporter
