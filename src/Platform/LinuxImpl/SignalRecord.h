#pragma once

#include <cstdint>

#include "Platform/LinuxImpl/ExceptionPointers.h"

namespace WinExcept {

// What a fault signal tells about the fault.
struct SignalFacts {
    int m_signal = 0;
    int m_code = 0;                    // siginfo_t::si_code
    std::uint64_t m_faultAddress = 0;  // siginfo_t::si_addr
    std::uint64_t m_pc = 0;            // the faulting instruction
    std::uint64_t m_errorCode = 0;     // x86-64 page-fault error code
    bool m_stackOverflow = false;
};

// The Windows exception record of a fault signal. Allocates nothing (runs in the handler).
ExceptionRecord RecordFromSignal(const SignalFacts& facts);

// True when a fault at faultAddress with the stack pointer at sp ran off the bottom of
// the thread's stack [stackLow, ...) into its guard area below.
bool IsStackOverflow(std::uint64_t faultAddress, std::uint64_t sp, std::uint64_t stackLow, std::uint64_t guardSize);

}  // namespace WinExcept
