/*
 * Translates a Linux fault signal into a Windows exception record, and judges from addresses
 * whether a fault ran off a thread's stack. RecordFromSignal picks the code by signal and si_code,
 * and adds the kind of access and the address for memory faults. It does not call IsStackOverflow:
 * the verdict has to be in m_stackOverflow beforehand. Both work on plain values only, which suits
 * use inside a signal handler.
 */
#include "Platform/LinuxImpl/SignalRecord.h"

#include <csignal>

namespace WinExcept {

namespace {

constexpr std::uint64_t c_pageFaultWrite = 0x2;
constexpr std::uint64_t c_pageFaultFetch = 0x10;

// The fetch bit is tested first, so it wins when both are set: 0x14 is Execute, 0x6 is Write and
// 0x4, with neither bit, is Read.
std::uint64_t AccessKindOf(std::uint64_t errorCode) {
    if ((errorCode & c_pageFaultFetch) != 0) return AccessKind::Execute;
    if ((errorCode & c_pageFaultWrite) != 0) return AccessKind::Write;
    return AccessKind::Read;
}

// The order is fixed by the Windows record: the kind of access first, then the address.
void SetAccess(ExceptionRecord& record, std::uint64_t kind, std::uint64_t address) {
    record.m_paramCount = 2;
    record.m_params[0] = kind;
    record.m_params[1] = address;
}

std::uint32_t FloatingPointCode(int code) {
    switch (code) {
        case FPE_INTDIV: return Code::IntDivideByZero;
        case FPE_INTOVF: return Code::IntOverflow;
        case FPE_FLTDIV: return Code::FltDivideByZero;
        case FPE_FLTOVF: return Code::FltOverflow;
        case FPE_FLTUND: return Code::FltUnderflow;
        case FPE_FLTRES: return Code::FltInexactResult;
        case FPE_FLTSUB: return Code::ArrayBoundsExceeded;
        // Takes in FPE_FLTINV and also codes not listed above.
        default: return Code::FltInvalidOperation;
    }
}

}  // namespace

ExceptionRecord RecordFromSignal(const SignalFacts& facts) {
    ExceptionRecord record;
    record.m_address = facts.m_pc;
    switch (facts.m_signal) {
        case SIGSEGV:
            // Tested before si_code, so an overflow is not reported as a plain access violation.
            if (facts.m_stackOverflow) {
                record.m_code = Code::StackOverflow;
                SetAccess(record, AccessKindOf(facts.m_errorCode), facts.m_faultAddress);
            } else if (facts.m_code == SI_KERNEL) {
                // A protection fault without a page address (a non-canonical pointer):
                // reported, as on Windows, as a read of the all-ones address.
                record.m_code = Code::AccessViolation;
                SetAccess(record, AccessKind::Read, ~std::uint64_t{0});
            } else {
                record.m_code = Code::AccessViolation;
                SetAccess(record, AccessKindOf(facts.m_errorCode), facts.m_faultAddress);
            }
            break;
        case SIGBUS:
            // A misaligned access gets no access parameters, unlike the other bus errors.
            if (facts.m_code == BUS_ADRALN) {
                record.m_code = Code::DatatypeMisalignment;
            } else {
                // A mapped page whose backing is gone (a truncated file, a hardware error).
                record.m_code = Code::InPageError;
                SetAccess(record, AccessKindOf(facts.m_errorCode), facts.m_faultAddress);
            }
            break;
        case SIGFPE: record.m_code = FloatingPointCode(facts.m_code); break;
        case SIGILL:
            record.m_code = (facts.m_code == ILL_PRVOPC || facts.m_code == ILL_PRVREG) ? Code::PrivInstruction
                                                                                       : Code::IllegalInstruction;
            break;
        case SIGTRAP: record.m_code = facts.m_code == TRAP_TRACE ? Code::SingleStep : Code::Breakpoint; break;
        case SIGABRT: record.m_code = Code::FastFail; break;
        // Signal 31, for example, gives 0xE000001F; the mask keeps the number in the low byte.
        default:
            // Outside the Windows set: an application-defined code naming the signal.
            record.m_code = 0xE0000000u | static_cast<std::uint32_t>(facts.m_signal & 0xFF);
            break;
    }
    return record;
}

bool IsStackOverflow(std::uint64_t faultAddress, std::uint64_t sp, std::uint64_t stackLow, std::uint64_t guardSize) {
    // A zero stackLow means the bounds are not known, so no fault is called an overflow.
    if (stackLow == 0) return false;
    constexpr std::uint64_t c_page = 4096;
    constexpr std::uint64_t c_largestFrame = 1 << 20;
    // The window is at least one page, even for a thread with no guard.
    const std::uint64_t window = guardSize > c_page ? guardSize : c_page;
    // The comparison comes first because the unsigned difference would wrap for an address inside
    // the stack. With a 4096-byte guard, a fault 8 bytes below stackLow counts, and one 8192 below
    // is left to the stack pointer test.
    if (faultAddress < stackLow && stackLow - faultAddress <= window) return true;
    // A frame larger than the guard jumps past it; the stack pointer then lies below the stack.
    return sp != 0 && sp < stackLow && stackLow - sp <= c_largestFrame;
}

}  // namespace WinExcept
