#pragma once

#include <cstddef>
#include <cstdint>

namespace CrashReporter {

// An in-process x86-64 hooking engine: redirects a function to a replacement (the detour)
// by writing a jump over its first bytes. The function's own behaviour stays callable
// through a trampoline: its overwritten instructions, relocated, and a jump back. Hooks are
// never removed.
enum class HookStatus : std::int32_t {
    Ok = 0,
    AlreadyInitialised = 1,
    NotInitialised = 2,
    HookExists = 3,
    HookMissing = 4,
    AlreadyEnabled = 5,
    AlreadyDisabled = 6,
    NotExecutable = 7,  // the target or the detour is not in executable memory
    CannotRelocate = 8,  // the first instructions cannot be moved into a trampoline
    OutOfMemory = 9,  // no trampoline slot or no table memory
    ProtectFailed = 10,  // the target's code cannot be made writable
};

HookStatus HookInitialize();
// Builds the trampoline and the table entry, disabled. On success *callThrough (when given)
// receives the trampoline, through which the detour reaches the target's own behaviour.
HookStatus HookCreate(void* target, void* detour, void** callThrough);
// Writes the jump into the target while the other threads are parked; a thread stopped on
// an instruction that moved continues at its copy in the trampoline.
HookStatus HookEnable(void* target);

namespace details {

// The trampoline of one hook, as built (for tests and the patch).
struct TrampolineBuild {
    std::uint8_t* m_target = nullptr;
    std::uint8_t* m_detour = nullptr;
    std::uint8_t* m_trampoline = nullptr;  // a 64-byte slot
    std::uint8_t* m_relay = nullptr;       // the jump to the detour, inside the slot
    bool m_patchAbove = false;             // the jump goes into the 5 bytes before the target
    std::uint32_t m_count = 0;             // instruction boundary pairs
    std::uint8_t m_oldOffsets[8] = {};
    std::uint8_t m_newOffsets[8] = {};
};

constexpr std::size_t c_slotSize = 64;
constexpr std::size_t c_maxTrampolineBytes = c_slotSize - 14;  // room for the relay jump

// Copies the target's first instructions into the slot (relocating them) and writes the
// relay; false when the code cannot be moved.
bool BuildTrampoline(TrampolineBuild& build);

bool IsExecutableAddress(const void* address);
// The first byte is 00, 90 or CC and all count bytes equal it.
bool IsFillerRun(const std::uint8_t* address, std::size_t count);

// A 64-byte slot within 1 GiB of the target (a new 4096-byte block when none is free); null
// when there is no room.
std::uint8_t* AllocTrampolineSlot(const void* target);
void FreeTrampolineSlot(std::uint8_t* slot);

// The hook table's capacity: 32 entries at first, doubled when full.
std::size_t HookTableCapacity();

}  // namespace details

}  // namespace CrashReporter
