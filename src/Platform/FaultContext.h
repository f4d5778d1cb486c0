#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Platform {

// A thread's processor state and stack at a hardware fault, as the fault handler records
// them: plain data, filled without allocating or locking, read (and the frames named) after
// the handler has left.
struct FaultContext {
    static constexpr std::size_t c_maxFrames = 128;

    std::uint64_t m_pc = 0;         // the faulting instruction
    std::uint64_t m_sp = 0;
    std::uint64_t m_fp = 0;
    std::uint64_t m_errorCode = 0;  // x86-64 page-fault error code: 0x2 write, 0x10 instruction fetch
    // All general registers in the kernel's order (x86-64 gregs, REG_R8 first), for dumps.
    static constexpr std::size_t c_registerCount = 23;
    std::uint32_t m_registerCount = 0;  // 0 where the machine's layout is unknown
    std::array<std::uint64_t, c_registerCount> m_registers{};
    // The stack at the fault, innermost first: m_frames[0] is m_pc, the later entries are
    // return addresses.
    std::uint32_t m_frameCount = 0;
    std::array<std::uint64_t, c_maxFrames> m_frames{};
    // The words at the stack pointer (m_topWordCount of them could be read): where the return
    // address of code that had not set up a frame of its own lies, for the symbol lookup to find
    // the caller that the frame-pointer chain does not show.
    std::uint32_t m_topWordCount = 0;
    std::array<std::uint64_t, 2> m_topWords{};
};

}  // namespace Platform
