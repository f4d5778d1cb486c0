#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {
struct FaultContext;
}

namespace CrashReporter {

// The dump written beside a crash report: a file format of this program (the ".dmp" name
// is kept). Little-endian, x86-64:
//   header  "VDICRDMP", u32 version (1), u32 flags (bit 0: full)
//   records u32 type, u32 reserved (0), u64 payload length, payload:
//     Process    u32 pid, u32 thread id of the fault (or of the writer), u32 exception code,
//                u32 has-exception, u64 exception address
//     Thread     u32 tid, u32 flags (bit 0: the faulting thread, bit 1: registers valid),
//                u32 register count, u32 reserved, 23 x u64 registers (kernel gregs order),
//                u64 address of the first stack byte, then the stack bytes up to its top
//                (from just below the stack pointer; after a stack overflow, from the
//                bottom of the stack above it)
//     MemoryMap  the text of /proc/self/maps
//     Memory     u64 address, then the bytes of one writable mapping (full dumps only)
//     End        empty: the dump is complete
namespace Dump {
constexpr char c_magic[8] = {'V', 'D', 'I', 'C', 'R', 'D', 'M', 'P'};
constexpr std::uint32_t c_version = 1;
constexpr std::uint32_t c_flagFull = 0x1;
enum RecordType : std::uint32_t { Process = 1, Thread = 2, MemoryMap = 3, Memory = 4, End = 0x454E4400 };
constexpr std::uint32_t c_threadFaulting = 0x1;
constexpr std::uint32_t c_threadRegisters = 0x2;
constexpr std::size_t c_registerCount = 23;
// Bytes kept of one thread's stack, and of one mapping in a full dump.
constexpr std::uint64_t c_maxStackBytes = 1u << 20;
// How far below its stack an overflowed thread's stack pointer may lie (the kernel keeps a
// gap of 1 MiB below a growing stack) for that stack to be kept.
constexpr std::uint64_t c_maxStackGap = 2u << 20;
constexpr std::uint64_t c_maxMemoryBytes = 64u << 20;
}  // namespace Dump

// The fault a dump is about.
struct DumpFault {
    pid_t m_tid = 0;
    const Platform::FaultContext* m_context = nullptr;  // null for a thrown object
    std::uint32_t m_code = 0;
    std::uint64_t m_address = 0;
};

// Writes the dump of this process: registers and stacks of its threads (the others parked
// meanwhile), its memory map and, when full, its writable mappings. A dump that cannot be
// written completely is deleted; false then.
[[nodiscard]] bool WriteDumpFile(const std::filesystem::path& path, const DumpFault* fault, bool full);

struct DumpThread {
    std::uint32_t m_tid = 0;
    std::uint32_t m_flags = 0;
    std::uint32_t m_registerCount = 0;
    std::array<std::uint64_t, Dump::c_registerCount> m_registers{};
    std::uint64_t m_stackAddress = 0;
    std::string m_stack;
};

struct DumpMemory {
    std::uint64_t m_address = 0;
    std::uint64_t m_size = 0;
};

struct DumpContent {
    bool m_full = false;
    std::uint32_t m_pid = 0;
    std::uint32_t m_faultTid = 0;
    std::uint32_t m_exceptionCode = 0;
    bool m_hasException = false;
    std::uint64_t m_exceptionAddress = 0;
    std::vector<DumpThread> m_threads;
    std::string m_memoryMap;
    std::vector<DumpMemory> m_memory;
};

// Reads a dump back; empty (with the reason in *error when given) for a file that is not a
// complete dump of this format.
std::optional<DumpContent> ParseDump(std::string_view bytes, std::string* error);
std::optional<DumpContent> ReadDumpFile(const std::filesystem::path& path, std::string* error);

// One line of /proc/<pid>/maps.
struct MapRegion {
    std::uint64_t m_begin = 0;
    std::uint64_t m_end = 0;
    std::string m_perms;  // "rw-p"
    std::string m_path;
};
std::vector<MapRegion> ParseMemoryMap(std::string_view text);

}  // namespace CrashReporter
