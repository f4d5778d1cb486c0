#pragma once

#include <string>

#include "CrashReporter/HookParams.h"

namespace Platform {
class SysExceptionInfoBase;
}

namespace CrashReporter {

// Makes a dying process leave a crash report and a dump in the report folder: every fatal
// stop writes them on its final notice and then ends the process (with a non-zero status).
// Mode Internal also catches unhandled faults and uncaught exceptions and sends them to the
// fatal stop. Once per process; a second call is the fatal "g_pHook == 0".
void InstallHook(const HookParams& params);
bool IsHookInstalled();

// The filter of unhandled faults (hardware faults, and exceptions that nothing caught).
// A second call is the fatal "g_pFilter == 0". Returns true.
bool InstallSegfaultFilter();

// The outside dump tool of mode Procdump: not available, logged. Returns false.
bool RunProcDump(const HookParams& params);

// Writes the dump of this process (DumpFile.h); the fault's state when sysInfo describes a
// fault. False for an empty path or a dump that could not be written completely.
bool WriteMiniDump(const std::wstring& path, const Platform::SysExceptionInfoBase* sysInfo, bool full);

// Gives back the memory the reporter keeps for writing a report after the process ran out
// of memory. Any thread, any number of times.
void ReleaseMemoryReserve();

}  // namespace CrashReporter
