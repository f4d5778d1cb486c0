#pragma once

#include "Platform/LinuxImpl/ExceptionPointers.h"
#include "Platform/LinuxImpl/FaultSignals.h"

namespace CrashReporter {

// The unhandled-fault filter. A fault reaches it inside the signal handler on the faulting
// thread, where only async-signal-safe calls may run: it records the fault, wakes the
// reporter thread (started with the filter), which describes the fault and runs the fatal
// stop, and waits there until the process ends. Exceptions that nothing caught reach it
// through the terminate handler, on their own thread, outside any signal handler.
class ExceptionFilter {
public:
    ExceptionFilter();
    ExceptionFilter(const ExceptionFilter&) = delete;
    ExceptionFilter& operator=(const ExceptionFilter&) = delete;

    // 0: declined (a debugger is attached; the fault goes on as if there were no filter).
    // Otherwise it does not return.
    long UnhandledExceptionFilterProc(const WinExcept::ExceptionPointers* pointers);

    // The thread that writes a report now; a fault there ends the process at once.
    static void SetWriterThread(bool writing);

private:
    // The filter that was there before; kept, never called.
    WinExcept::UnhandledFaultFilter m_previous = nullptr;
};

// True when a tracer (debugger) is attached; async-signal-safe.
bool TracerAttached();

}  // namespace CrashReporter
