/*
 * Writes a snapshot of the running process as a sequence of length-prefixed records and reads such
 * a file back. WriteDumpFile opens the file and hands it to WriteAll, which gathers the memory map
 * and its own registers first, then parks the other threads and streams thread, map and memory
 * records through a Writer. The parsed map decides which stack bytes and mappings are copied.
 * ParseDump walks the same records with bounds-checked Readers and accepts only a file that
 * finishes with an end record, so a dump cut short is told from a whole one.
 */
#include "CrashReporter/DumpFile.h"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "CrashReporter/ReportTime.h"
#include "CrashReporter/ThreadParker.h"
#include "Platform/FaultContext.h"
#include "Platform/OpenFileForWrite.h"
#include "Platform/RetryOnEintr.h"
#include "Platform/UniqueFd.h"

namespace CrashReporter {

namespace {

constexpr std::size_t c_bufferSize = 64 * 1024;
// Bytes below the stack pointer that a leaf function may use without moving it.
constexpr std::uint64_t c_redZone = 128;

std::uint32_t OwnTid() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// Reads to end of file instead of asking for the size first, because files under /proc report a
// size of 0. A file that cannot be opened gives an empty string.
std::string ReadProcText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes through one static buffer with plain system calls: while other threads are
// parked (one of them may hold the allocator's lock) nothing here allocates.
class Writer {
public:
    explicit Writer(int fd) : m_fd(fd) {}

    bool Ok() const { return m_ok; }

    // Fills the buffer piece by piece and flushes whenever it is full. If Memory left it exactly
    // full, the first pass copies 0 bytes, flushes, and the next pass goes on. After a failed
    // write the loop does nothing, so callers need not check each call.
    void Bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const char*>(data);
        while (size > 0 && m_ok) {
            const std::size_t n = std::min(size, c_bufferSize - m_used);
            std::memcpy(s_buffer + m_used, p, n);
            m_used += n;
            p += n;
            size -= n;
            if (m_used == c_bufferSize) Flush();
        }
    }
    void U32(std::uint32_t v) { Bytes(&v, sizeof v); }
    void U64(std::uint64_t v) { Bytes(&v, sizeof v); }
    // Writes the 16-byte header. The caller must follow it with exactly length bytes, since the
    // reader finds the next record by this number alone.
    void Record(std::uint32_t type, std::uint64_t length) {
        U32(type);
        U32(0);
        U64(length);
    }

    // Copies length bytes of this process's memory from address; bytes that cannot be read
    // are written as zeros, so the record keeps the length its header announced.
    void Memory(std::uint64_t address, std::uint64_t length) {
        while (length > 0 && m_ok) {
            if (m_used == c_bufferSize) Flush();
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, c_bufferSize - m_used));
            iovec local{s_buffer + m_used, n};
            iovec remote{reinterpret_cast<void*>(address), n};
            // Reading its own memory through the kernel turns an unmapped or protected page into
            // an error result, where a plain memcpy would raise a second fault. The data lands
            // directly in the free part of the buffer: with an empty buffer, 100000 bytes go as
            // 65536 and then 34464.
            const ssize_t got = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
            const std::size_t read = got > 0 ? static_cast<std::size_t>(got) : 0;
            // A failed or short read zeroes the rest of this chunk only; the next chunk tries its
            // own address again.
            std::memset(s_buffer + m_used + read, 0, n - read);
            m_used += n;
            address += n;
            length -= n;
        }
    }

    // write may accept fewer bytes than asked, so it repeats from where it stopped. An error or a
    // result of 0 clears m_ok for good, and the buffer is emptied even then.
    void Flush() {
        std::size_t done = 0;
        while (done < m_used && m_ok) {
            const ssize_t n = Platform::RetryOnEintr([&] { return ::write(m_fd, s_buffer + done, m_used - done); });
            if (n <= 0) m_ok = false;
            else done += static_cast<std::size_t>(n);
        }
        m_used = 0;
    }

private:
    static char s_buffer[c_bufferSize];
    int m_fd;
    std::size_t m_used = 0;
    bool m_ok = true;
};

char Writer::s_buffer[c_bufferSize];

// What WriteThread needs for one thread. The registers are borrowed and must outlive the call; a
// count of 0 with a null pointer stands for a thread whose registers are unknown.
struct ThreadEntry {
    std::uint32_t m_tid = 0;
    std::uint32_t m_flags = 0;
    std::uint32_t m_registerCount = 0;
    const std::uint64_t* m_registers = nullptr;
};

bool IsReadable(const MapRegion& region) { return !region.m_perms.empty() && region.m_perms[0] == 'r'; }

// The stack bytes worth keeping: from just below the stack pointer up to the top of its
// mapping, at most Dump::c_maxStackBytes, readable memory only. A stack overflow leaves the
// stack pointer in the guard page or the gap below the stack: then the stack is the readable
// mapping just above it, kept from its bottom, when it begins within Dump::c_maxStackGap.
void StackRange(const std::vector<MapRegion>& regions, std::uint64_t sp, std::uint64_t& address, std::uint64_t& size) {
    address = 0;
    size = 0;
    if (sp == 0) return;
    for (const MapRegion& region : regions) {  // in address order
        // Region ends are exclusive, so a mapping that ends exactly at sp does not contain it.
        if (region.m_end <= sp || !IsReadable(region)) continue;
        if (region.m_begin <= sp) {
            // Starts 128 bytes lower to include the red zone, but not below the mapping: with
            // begin 0x7000 and sp 0x7040, sp - 128 is 0x6fc0 and the result is 0x7000. The inner
            // min keeps a tiny sp from wrapping below zero.
            address = std::max(region.m_begin, sp - std::min(sp, c_redZone));
        } else if (region.m_begin - sp <= Dump::c_maxStackGap) {
            address = region.m_begin;
        } else {
            // The regions ascend, so each later one lies even farther above sp.
            return;
        }
        // The cap cuts at the high end. The stack grows down, so what stays is the part nearest
        // the stack pointer, with the most recent calls.
        size = std::min(region.m_end - address, Dump::c_maxStackBytes);
        return;
    }
}

// Writes one thread record of fixed layout. All 23 register slots are written whatever the count,
// with zeros for those not given, so the stack address sits at the same offset in each record.
void WriteThread(Writer& out, const std::vector<MapRegion>& regions, const ThreadEntry& entry) {
    std::uint64_t registers[Dump::c_registerCount] = {};
    const std::uint32_t count = std::min<std::uint32_t>(entry.m_registerCount, Dump::c_registerCount);
    if (entry.m_registers != nullptr) std::copy(entry.m_registers, entry.m_registers + count, registers);
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    // The stack pointer can be used only if the count reaches its slot; otherwise address and size
    // stay 0 and the record carries no stack bytes.
    if (count > REG_RSP) StackRange(regions, registers[REG_RSP], address, size);
    // 16 bytes of u32 fields, 184 of registers and 8 of stack address make 208. This must match
    // the writes below, or the reader loses its place.
    constexpr std::uint64_t fixed = 4 * 4 + Dump::c_registerCount * 8 + 8;
    out.Record(Dump::Thread, fixed + size);
    out.U32(entry.m_tid);
    out.U32(entry.m_flags | (count > 0 ? Dump::c_threadRegisters : 0));
    out.U32(count);
    out.U32(0);
    out.Bytes(registers, sizeof registers);
    out.U64(address);
    out.Memory(address, size);
}

// Accepts private mappings that are readable and writable, such as "rw-p". Read-only ("r--p") and
// shared ("rw-s") ones are left out.
bool IsDumpedMapping(const MapRegion& region) {
    return region.m_perms.size() >= 4 && region.m_perms[0] == 'r' && region.m_perms[1] == 'w' &&
           region.m_perms[3] == 'p';
}

bool WriteAll(int fd, const DumpFault* fault, bool full) {
    // Everything that allocates happens before the other threads are parked.
    const std::string mapText = ReadProcText("/proc/self/maps");
    const std::vector<MapRegion> regions = ParseMemoryMap(mapText);
    const std::uint32_t self = OwnTid();
    ucontext_t own{};
    // If getcontext fails, the writer's own record gets a register count of 0, and with it no
    // stack.
    const bool ownRegisters = ::getcontext(&own) == 0;
    std::uint64_t ownGregs[Dump::c_registerCount] = {};
    for (std::size_t i = 0; i < Dump::c_registerCount; ++i) ownGregs[i] = static_cast<std::uint64_t>(own.uc_mcontext.gregs[i]);

    Writer out(fd);
    out.Bytes(Dump::c_magic, sizeof Dump::c_magic);
    out.U32(Dump::c_version);
    out.U32(full ? Dump::c_flagFull : 0);

    // 24 is four u32 fields plus one u64. Without a fault, the thread id is the writer's own and
    // the has-exception field is 0.
    out.Record(Dump::Process, 24);
    out.U32(static_cast<std::uint32_t>(::getpid()));
    out.U32(fault != nullptr ? static_cast<std::uint32_t>(fault->m_tid) : self);
    out.U32(fault != nullptr ? fault->m_code : 0);
    out.U32(fault != nullptr ? 1 : 0);
    out.U64(fault != nullptr ? fault->m_address : 0);

    const Platform::FaultContext* context = fault != nullptr ? fault->m_context : nullptr;
    const std::uint32_t faultTid = fault != nullptr ? static_cast<std::uint32_t>(fault->m_tid) : 0;
    // With no context, as for a thrown object, the entry is still marked as faulting but has no
    // registers.
    auto faultEntry = [&](std::uint32_t tid) {
        ThreadEntry entry{tid, Dump::c_threadFaulting, 0, nullptr};
        if (context != nullptr && context->m_registerCount > 0) {
            entry.m_registerCount = context->m_registerCount;
            entry.m_registers = context->m_registers.data();
        }
        return entry;
    };
    {
        // The parker lives exactly as long as this block. Nothing inside may allocate or take a
        // lock that a parked thread could hold; fsync, which can be slow, waits until the block is
        // left.
        ThreadParker parker;
        bool faultWritten = false;
        // When the writer is itself the faulting thread, its current registers only show the
        // reporting code. Those saved at the fault lead to the place of the crash, so they are
        // preferred.
        if (faultTid == self && context != nullptr) {
            WriteThread(out, regions, faultEntry(self));
            faultWritten = true;
        } else {
            ThreadEntry entry{self, faultTid == self ? Dump::c_threadFaulting : 0u,
                              ownRegisters ? static_cast<std::uint32_t>(Dump::c_registerCount) : 0u, ownGregs};
            WriteThread(out, regions, entry);
            faultWritten = faultTid == self;
        }
        for (std::size_t i = 0; i < parker.Count(); ++i) {
            const ThreadParker::Parked& parked = parker.At(i);
            const auto tid = static_cast<std::uint32_t>(parked.m_tid);
            // The same preference for another thread: the state at the fault wins over the
            // registers taken at parking.
            if (tid == faultTid && context != nullptr) {
                WriteThread(out, regions, faultEntry(tid));
                faultWritten = true;
            } else {
                WriteThread(out, regions,
                            ThreadEntry{tid, tid == faultTid ? Dump::c_threadFaulting : 0u,
                                        static_cast<std::uint32_t>(Dump::c_registerCount), parked.m_registers.data()});
                faultWritten = faultWritten || tid == faultTid;
            }
        }
        // A faulting thread that did not answer the parking still has its fault state.
        if (fault != nullptr && !faultWritten) WriteThread(out, regions, faultEntry(faultTid));

        out.Record(Dump::MemoryMap, mapText.size());
        out.Bytes(mapText.data(), mapText.size());
        if (full) {
            for (const MapRegion& region : regions) {
                if (!IsDumpedMapping(region)) continue;
                // Of a 200 MiB mapping only the first 64 MiB are kept. The size comes from the map
                // read before parking; pages gone since then are written as zeros.
                const std::uint64_t size = std::min(region.m_end - region.m_begin, Dump::c_maxMemoryBytes);
                out.Record(Dump::Memory, 8 + size);
                out.U64(region.m_begin);
                out.Memory(region.m_begin, size);
            }
        }
        out.Record(Dump::End, 0);
        // Writer has no destructor that flushes, so the tail of the dump, end record included,
        // would be lost without this call.
        out.Flush();
    }
    // Success needs each write accepted and the data forced to storage.
    return out.Ok() && ::fsync(fd) == 0;
}

// Reads the dump's little-endian fields in order; any overrun marks it bad.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    bool Ok() const { return m_ok; }
    std::size_t Left() const { return m_bytes.size() - m_pos; }
    // On an overrun it returns zero, stays in place and leaves m_ok false from then on, so a
    // caller may read several fields in a row and check Ok() once.
    template <class T>
    T Get() {
        T value{};
        if (Left() < sizeof value) {
            m_ok = false;
            return value;
        }
        std::memcpy(&value, m_bytes.data() + m_pos, sizeof value);
        m_pos += sizeof value;
        return value;
    }
    std::string_view Take(std::uint64_t n) {
        // Compares the full 64-bit length before narrowing it, so a huge value from a damaged file
        // cannot wrap the position.
        if (Left() < n) {
            m_ok = false;
            return {};
        }
        const std::string_view part = m_bytes.substr(m_pos, static_cast<std::size_t>(n));
        m_pos += static_cast<std::size_t>(n);
        return part;
    }

private:
    std::string_view m_bytes;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

std::optional<DumpContent> Fail(std::string* error, const char* why) {
    if (error != nullptr) *error = why;
    return std::nullopt;
}

}  // namespace

bool WriteDumpFile(const std::filesystem::path& path, const DumpFault* fault, bool full) {
    static std::mutex oneAtATime;  // the writer's buffer is shared
    std::lock_guard<std::mutex> lock(oneAtATime);
    bool written = false;
    {
        Platform::UniqueFd fd = Platform::OpenFileForWrite(path, Platform::WritePolicy::Private, Platform::WriteStart::Truncate);
        if (!fd) return false;
        // Called only once the file is open, so a failed open leaves no dump marked as started.
        DumpStarted(path);
        written = WriteAll(fd.Get(), fault, full);
    }
    // The descriptor is closed by now. The incomplete file is removed before DumpFinished, so it
    // is gone by the time the dump counts as finished.
    if (!written) ::unlink(path.c_str());
    DumpFinished();
    return written;
}

// Splits each line at spaces. For "1000-3000 rw-p 00000000 08:01 42 /a b", field 0 gives begin
// 0x1000 and end 0x3000, field 1 the permissions, fields 2 to 4 are skipped, and the rest is the
// path. The order of the text is kept, which StackRange relies on.
std::vector<MapRegion> ParseMemoryMap(std::string_view text) {
    std::vector<MapRegion> regions;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // "begin-end perms offset dev inode   path"
        MapRegion region;
        std::size_t field = 0;
        std::size_t pos = 0;
        bool ok = true;
        while (pos < line.size() && field < 6) {
            while (pos < line.size() && line[pos] == ' ') ++pos;
            // The path takes the whole rest of the line, as it may contain spaces. Anonymous
            // mappings have none and leave it empty.
            if (field == 5) {
                region.m_path = std::string(line.substr(pos));
                break;
            }
            const std::size_t stop = std::min(line.find(' ', pos), line.size());
            const std::string_view word = line.substr(pos, stop - pos);
            if (field == 0) {
                const std::size_t dash = word.find('-');
                if (dash == std::string_view::npos) {
                    ok = false;
                    break;
                }
                region.m_begin = std::strtoull(std::string(word.substr(0, dash)).c_str(), nullptr, 16);
                region.m_end = std::strtoull(std::string(word.substr(dash + 1)).c_str(), nullptr, 16);
            } else if (field == 1) {
                region.m_perms = std::string(word);
            }
            pos = stop;
            ++field;
        }
        // Drops lines without both a range and permissions, and empty ranges; numbers that are not
        // hexadecimal parse as 0 and fall out here too.
        if (ok && field >= 2 && region.m_end > region.m_begin) regions.push_back(std::move(region));
    }
    return regions;
}

std::optional<DumpContent> ParseDump(std::string_view bytes, std::string* error) {
    Reader in(bytes);
    const std::string_view magic = in.Take(sizeof Dump::c_magic);
    if (!in.Ok() || magic != std::string_view(Dump::c_magic, sizeof Dump::c_magic)) return Fail(error, "not a dump");
    // A file that stops right after the magic also ends here, because Get then returns 0, which is
    // not the version.
    if (in.Get<std::uint32_t>() != Dump::c_version) return Fail(error, "unknown version");
    DumpContent dump;
    dump.m_full = (in.Get<std::uint32_t>() & Dump::c_flagFull) != 0;
    bool sawProcess = false;
    for (;;) {
        const auto type = in.Get<std::uint32_t>();
        static_cast<void>(in.Get<std::uint32_t>());
        const auto length = in.Get<std::uint64_t>();
        // One check covers all three header fields. A file cut exactly between two records fails
        // here too, since only an end record leaves the loop successfully.
        if (!in.Ok()) return Fail(error, "truncated: no end record");
        // Each payload gets its own Reader, so a malformed record cannot read into the next one,
        // and surplus payload bytes are skipped.
        Reader record(in.Take(length));
        if (!in.Ok()) return Fail(error, "truncated record");
        switch (type) {
            case Dump::Process:
                dump.m_pid = record.Get<std::uint32_t>();
                dump.m_faultTid = record.Get<std::uint32_t>();
                dump.m_exceptionCode = record.Get<std::uint32_t>();
                dump.m_hasException = record.Get<std::uint32_t>() != 0;
                dump.m_exceptionAddress = record.Get<std::uint64_t>();
                sawProcess = true;
                break;
            case Dump::Thread: {
                DumpThread thread;
                thread.m_tid = record.Get<std::uint32_t>();
                thread.m_flags = record.Get<std::uint32_t>();
                thread.m_registerCount = record.Get<std::uint32_t>();
                static_cast<void>(record.Get<std::uint32_t>());
                for (auto& value : thread.m_registers) value = record.Get<std::uint64_t>();
                thread.m_stackAddress = record.Get<std::uint64_t>();
                // No stack length is stored: whatever follows the fixed 208 bytes is the stack.
                thread.m_stack = std::string(record.Take(record.Left()));
                if (thread.m_registerCount > Dump::c_registerCount) return Fail(error, "bad register count");
                dump.m_threads.push_back(std::move(thread));
                break;
            }
            case Dump::MemoryMap: dump.m_memoryMap = std::string(record.Take(record.Left())); break;
            case Dump::Memory: {
                DumpMemory memory;
                memory.m_address = record.Get<std::uint64_t>();
                // Only the address and size are kept; the contents are passed over, which spares a
                // second copy of a full dump.
                memory.m_size = record.Left();
                dump.m_memory.push_back(memory);
                break;
            }
            case Dump::End:
                if (!sawProcess) return Fail(error, "no process record");
                if (in.Left() != 0) return Fail(error, "bytes after the end record");
                return dump;
            default: return Fail(error, "unknown record");
        }
        // A record too short for its fields may already have been added, but the failure discards
        // the whole result.
        if (!record.Ok()) return Fail(error, "short record");
    }
}

std::optional<DumpContent> ReadDumpFile(const std::filesystem::path& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot open");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseDump(bytes, error);
}

}  // namespace CrashReporter
