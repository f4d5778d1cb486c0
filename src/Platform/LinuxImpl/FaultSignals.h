#pragma once

#include <csetjmp>

#include "Platform/FaultContext.h"
#include "Platform/LinuxImpl/ExceptionPointers.h"

namespace WinExcept {

// A region of a thread that takes the thread's hardware faults (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL raised by the kernel for an instruction). The owner calls sigsetjmp(m_jump, 1)
// and then EnterFaultFrame; a fault inside records the record and the context here and
// jumps back with the value 1. Frames nest; the innermost takes the fault.
//
// The jump skips the destructors of everything between the fault and the frame, and
// locks held there stay held: a taken fault is for reporting, not for carrying on as if
// nothing happened.
struct FaultFrame {
    sigjmp_buf m_jump;
    FaultFrame* m_parent = nullptr;
    ExceptionRecord m_record;
    Platform::FaultContext m_context;

    ExceptionPointers Pointers() const {
        ExceptionPointers ep;
        ep.m_record = m_record;
        ep.m_context = &m_context;
        return ep;
    }
};

// Installs the process's fault handlers (once) and the calling thread's alternate
// signal stack (once per thread), then makes the frame the thread's innermost.
void EnterFaultFrame(FaultFrame& frame);
// Leaves the frame on the normal path (also when an exception leaves it).
void LeaveFaultFrame(FaultFrame& frame);

// Gives the calling thread an alternate signal stack, so that a fault handler can run
// after a stack overflow; keeps one that is big enough already. Released at thread exit.
void EnsureSignalStack();

// Sees every hardware fault that no frame takes, inside the signal handler, before the
// fault goes on to whatever handled the signal before (by default the process ends).
// The place for a crash reporter: installing a handler of its own would take faults
// away from the frames. Returns the previous filter.
using UnhandledFaultFilter = void (*)(const ExceptionPointers& ep);
UnhandledFaultFilter SetUnhandledFaultFilter(UnhandledFaultFilter filter);

}  // namespace WinExcept
