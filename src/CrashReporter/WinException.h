#pragma once

#include <sys/types.h>

#include "Platform/LinuxImpl/ExceptionPointers.h"
#include "Platform/SysExceptionInfo.h"

namespace CrashReporter {

// An unhandled fault or uncaught exception as the fatal stop passes it on: what was raised
// and on which thread (the report and the dump are written on another thread than the one
// that faulted).
class WinException : public Platform::SysExceptionInfoBase {
public:
    WinException(const WinExcept::ExceptionPointers& pointers, pid_t tid) : m_pointers(pointers), m_tid(tid) {}

    const WinExcept::ExceptionPointers& Pointers() const { return m_pointers; }
    pid_t Tid() const { return m_tid; }

private:
    WinExcept::ExceptionPointers m_pointers;
    pid_t m_tid;
};

}  // namespace CrashReporter
