/*
 * Patches running x86-64 code so that calls to a function land in a replacement. HookCreate takes
 * a slot near the target, has BuildTrampoline fill it with the relocated first instructions and a
 * relay jump to the detour, and records the result in a table. HookEnable later writes the 5-byte
 * relative jump that leads to that relay. HookInitialize must come first, and HookCreate must have
 * succeeded for a target before HookEnable can find it. The table, the list of slot blocks and the
 * initialised flag are shared state behind one lock, which the public functions take.
 */
#include "CrashReporter/Hooking/ApiHook.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "CrashReporter/DumpFile.h"
#include "CrashReporter/Hooking/InstructionDecoder.h"
#include "CrashReporter/ThreadParker.h"

namespace CrashReporter {

namespace {

constexpr std::uint64_t c_maxDistance = 0x40000000;  // 1 GiB: what a 32-bit relative jump reaches safely
constexpr std::uint64_t c_blockSize = 4096;
constexpr std::uint64_t c_lowestAddress = 0x10000;  // below the kernel's usual mmap_min_addr nothing maps
// The last usable byte, not an end: adding 1 gives the page-aligned exclusive end 0x7FFFFFFFF000
// that the gap list needs.
constexpr std::uint64_t c_highestAddress = 0x00007FFFFFFFEFFF;
constexpr std::size_t c_firstTableCapacity = 32;

// ---- the engine lock: a flag, yielding at first and then sleeping
std::atomic<int> g_lockFlag{0};

// Not recursive: a thread that holds the lock and constructs a second EngineLock waits forever.
// The destructor releases it on the early returns of the hook functions.
class EngineLock {
public:
    EngineLock() {
        for (int attempt = 0;; ++attempt) {
            // A failed exchange stores the value it saw into expected, so it must start at 0 on
            // each attempt; left at 1, the next exchange would succeed while another thread holds
            // the lock.
            int expected = 0;
            if (g_lockFlag.compare_exchange_strong(expected, 1)) return;
            if (attempt < 32) std::this_thread::yield();
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~EngineLock() { g_lockFlag.exchange(0); }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
};

// ---- process memory
std::vector<MapRegion> CurrentMap() {
    // The result is a snapshot: another thread may map memory right after it, so MapBlockAt must
    // still cope with an address that has since been taken.
    std::ifstream in("/proc/self/maps", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseMemoryMap(text);
}

// The result points into the caller's vector and is valid only as long as that vector is. m_end is
// exclusive, so an address equal to it belongs to the next region, if one starts there.
const MapRegion* RegionOf(const std::vector<MapRegion>& regions, std::uint64_t address) {
    for (const MapRegion& region : regions) {
        if (address >= region.m_begin && address < region.m_end) return &region;
    }
    return nullptr;
}

// Text such as "r-xp" becomes PROT_READ | PROT_EXEC; the fourth character plays no part. Fewer
// than three characters give PROT_NONE, so such a region does not count as executable.
int Protection(const std::string& perms) {
    int prot = PROT_NONE;
    if (perms.size() >= 3) {
        if (perms[0] == 'r') prot |= PROT_READ;
        if (perms[1] == 'w') prot |= PROT_WRITE;
        if (perms[2] == 'x') prot |= PROT_EXEC;
    }
    return prot;
}

// ---- trampoline blocks: a 64-byte header, then 63 slots of 64 bytes
struct TrampolineBlock {
    TrampolineBlock* m_next;
    // Free slots are chained through their own first 8 bytes, so the list needs no memory outside
    // the page.
    std::uint8_t* m_freeHead;
    // Slots handed out; when FreeTrampolineSlot brings this to 0, the whole block is unmapped.
    std::uint32_t m_used;
};
// The first slot starts at offset 64, so a larger header would be overwritten by trampoline code.
static_assert(sizeof(TrampolineBlock) <= details::c_slotSize);

TrampolineBlock* g_blocks = nullptr;

// Null means the kernel refused this address; NewBlockNear then goes on to the next gap.
TrampolineBlock* MapBlockAt(std::uint64_t address) {
    void* p = ::mmap(reinterpret_cast<void*>(address), c_blockSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (reinterpret_cast<std::uint64_t>(p) != address) {  // a kernel that ignores the flag
        ::munmap(p, c_blockSize);
        return nullptr;
    }
    auto* block = static_cast<TrampolineBlock*>(p);
    auto* base = static_cast<std::uint8_t*>(p);
    block->m_next = nullptr;
    block->m_used = 0;
    block->m_freeHead = nullptr;
    // Threads the slots from offset 4032 down to 64, which leaves the lowest one at the head.
    // Offset 0 ends the loop because the header lives there.
    for (std::uint64_t offset = c_blockSize - details::c_slotSize; offset >= details::c_slotSize; offset -= details::c_slotSize) {
        std::uint8_t* slot = base + offset;
        std::memcpy(slot, &block->m_freeHead, sizeof(std::uint8_t*));
        block->m_freeHead = slot;
    }
    return block;
}

// The free places of the address space between lowest and highest, nearest to the target
// first: below it, then above it.
TrampolineBlock* NewBlockNear(std::uint64_t target, std::uint64_t lowest, std::uint64_t highest) {
    const std::vector<MapRegion> regions = CurrentMap();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;  // [begin, end)
    std::uint64_t previousEnd = c_lowestAddress;
    for (const MapRegion& region : regions) {
        if (region.m_begin > previousEnd) gaps.emplace_back(previousEnd, region.m_begin);
        // The max keeps the mark from moving backwards if regions overlap, which would otherwise
        // report occupied memory as a gap.
        previousEnd = std::max(previousEnd, region.m_end);
    }
    if (previousEnd < c_highestAddress) gaps.emplace_back(previousEnd, c_highestAddress + 1);

    const std::uint64_t targetPage = target & ~(c_blockSize - 1);
    for (auto it = gaps.rbegin(); it != gaps.rend(); ++it) {  // downward
        if (it->first >= targetPage) continue;
        // Takes the highest page of the gap that lies below the target's page. With a gap 0x10000
        // to 0x400000 and target page 0x401000, top is 0x400000 and the candidate is 0x3FF000.
        const std::uint64_t top = std::min(it->second, targetPage);
        if (top < it->first + c_blockSize) continue;
        const std::uint64_t candidate = top - c_blockSize;
        // Further gaps lie lower still, so none of them can be in range.
        if (candidate < lowest) break;
        if (TrampolineBlock* block = MapBlockAt(candidate)) return block;
    }
    for (const auto& gap : gaps) {  // upward
        if (gap.second <= targetPage + c_blockSize) continue;
        // A gap may begin before the target's page or in it, so the search starts one page above
        // the target at the earliest.
        const std::uint64_t candidate = std::max(gap.first, targetPage + c_blockSize);
        if (candidate > highest) break;
        if (candidate + c_blockSize > gap.second) continue;
        if (TrampolineBlock* block = MapBlockAt(candidate)) return block;
    }
    return nullptr;
}

// ---- the hook table
struct HookEntry {
    std::uint8_t* m_target;
    std::uint8_t* m_relay;
    std::uint8_t* m_trampoline;
    std::uint8_t m_saved[8];
    std::uint8_t m_patchAbove : 1;
    std::uint8_t m_enabled : 1;
    std::uint8_t m_queueEnable : 1;
    // Four bits hold up to 15; BuildTrampoline stops at 8 pairs, the size of the two offset
    // arrays.
    std::uint8_t m_count : 4;
    // Entry i here and entry i of m_newOffsets describe the same instruction, in the target and in
    // the trampoline.
    std::uint8_t m_oldOffsets[8];
    std::uint8_t m_newOffsets[8];
};

bool g_initialised = false;
HookEntry* g_table = nullptr;
std::size_t g_capacity = 0;
std::size_t g_count = 0;

HookEntry* FindEntry(const void* target) {
    for (std::size_t i = 0; i < g_count; ++i) {
        if (g_table[i].m_target == target) return &g_table[i];
    }
    return nullptr;
}

// The returned element is raw memory from realloc, so the caller must assign it in full. Growth
// can move the table, which makes HookEntry pointers obtained earlier stale.
HookEntry* AddEntry() {
    if (g_count == g_capacity) {
        const std::size_t capacity = g_capacity == 0 ? c_firstTableCapacity : g_capacity * 2;
        void* grown = std::realloc(g_table, capacity * sizeof(HookEntry));
        // After a failed realloc the old block is still valid; g_table and g_capacity stay as they
        // were and existing hooks remain reachable.
        if (grown == nullptr) return nullptr;
        g_table = static_cast<HookEntry*>(grown);
        g_capacity = capacity;
    }
    return &g_table[g_count++];
}

// ---- code forms written into trampolines and patches
void PutAbsoluteJump(std::uint8_t* at, std::uint64_t destination) {
    // jmp [rip+0]: the 8-byte destination follows the instruction directly. The form takes 14
    // bytes, reaches any address and changes no register, which matters because the function's
    // arguments are still live.
    const std::uint8_t code[6] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(at, code, 6);
    std::memcpy(at + 6, &destination, 8);
}

void PutAbsoluteCall(std::uint8_t* at, std::uint64_t destination) {
    // call [rip+2] followed by a jump of 8. The callee returns to that short jump, which steps
    // over the stored address to the next copied instruction; 6 + 2 + 8 makes 16 bytes.
    const std::uint8_t code[8] = {0xFF, 0x15, 0x02, 0, 0, 0, 0xEB, 0x08};
    std::memcpy(at, code, 8);
    std::memcpy(at + 8, &destination, 8);
}

void PutAbsoluteConditionalJump(std::uint8_t* at, std::uint8_t condition, std::uint64_t destination) {
    // Conditions come in pairs that differ in the lowest bit, so flipping it negates the test. For
    // je (condition 4) this writes 75 0E: jne over the 14-byte jump.
    at[0] = static_cast<std::uint8_t>(0x70 | (condition ^ 1));  // skip the jump when the condition fails
    at[1] = 0x0E;
    PutAbsoluteJump(at + 2, destination);
}

bool FitsRel32(std::int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

}  // namespace

namespace details {

// Looks the address up in the memory map without touching it, so an unmapped pointer gives false
// instead of a fault.
bool IsExecutableAddress(const void* address) {
    const std::vector<MapRegion> regions = CurrentMap();
    const MapRegion* region = RegionOf(regions, reinterpret_cast<std::uint64_t>(address));
    return region != nullptr && (Protection(region->m_perms) & PROT_EXEC) != 0;
}

bool IsFillerRun(const std::uint8_t* address, std::size_t count) {
    // Returns before address is read, so an empty run is filler wherever it points.
    if (count == 0) return true;
    const std::uint8_t first = address[0];
    if (first != 0x00 && first != 0x90 && first != 0xCC) return false;
    for (std::size_t i = 1; i < count; ++i) {
        if (address[i] != first) return false;
    }
    return true;
}

// Takes no lock itself, although it changes the block list; HookCreate calls it with the engine
// lock held.
std::uint8_t* AllocTrampolineSlot(const void* targetAddress) {
    const auto target = reinterpret_cast<std::uint64_t>(targetAddress);
    // Clips the lower bound for low targets and avoids unsigned wraparound: for a target at
    // 0x400000 the subtraction is skipped and the bound is 0x10000.
    const std::uint64_t lowest =
        (target > c_maxDistance && target - c_maxDistance > c_lowestAddress) ? target - c_maxDistance : c_lowestAddress;
    // Pulled in by 4095 bytes so that a block starting at the bound still ends within the
    // distance.
    const std::uint64_t highest = std::min(target + c_maxDistance, c_highestAddress) - (c_blockSize - 1);

    TrampolineBlock* block = nullptr;
    for (TrampolineBlock* b = g_blocks; b != nullptr; b = b->m_next) {
        const auto at = reinterpret_cast<std::uint64_t>(b);
        if (at >= lowest && at < highest && b->m_freeHead != nullptr) {
            block = b;
            break;
        }
    }
    if (block == nullptr) {
        block = NewBlockNear(target, lowest, highest);
        if (block == nullptr) return nullptr;
        block->m_next = g_blocks;
        g_blocks = block;
    }
    // Pops the head of the free list: the slot's first 8 bytes hold the next free slot and must be
    // read before trampoline code overwrites them.
    std::uint8_t* slot = block->m_freeHead;
    std::memcpy(&block->m_freeHead, slot, sizeof(std::uint8_t*));
    ++block->m_used;
    return slot;
}

// A slot's block is found by clearing the low 12 bits of its address. Walking the links rather
// than the blocks lets the first block be unlinked like any other; a slot of no listed block is
// ignored.
void FreeTrampolineSlot(std::uint8_t* slot) {
    auto* owner = reinterpret_cast<TrampolineBlock*>(reinterpret_cast<std::uint64_t>(slot) & ~(c_blockSize - 1));
    for (TrampolineBlock** link = &g_blocks; *link != nullptr; link = &(*link)->m_next) {
        if (*link != owner) continue;
        // The slot must be written before the count is tested, since reaching 0 unmaps the page
        // that holds it.
        std::memcpy(slot, &owner->m_freeHead, sizeof(std::uint8_t*));
        owner->m_freeHead = slot;
        if (--owner->m_used == 0) {
            *link = owner->m_next;
            ::munmap(owner, c_blockSize);
        }
        return;
    }
}

// Copies whole instructions until at least 5 bytes are covered or the function ends. For lengths
// 1, 3 and 4 the copies sit at 0, 1 and 4, the jump back at 8 and the relay at 22. On false the
// slot may be partly written, and the caller frees it.
bool BuildTrampoline(TrampolineBuild& build) {
    std::uint8_t* const target = build.m_target;
    std::uint8_t* const slot = build.m_trampoline;
    std::size_t oldPos = 0;
    std::size_t newPos = 0;
    std::uint8_t* internalJumpMark = nullptr;  // the highest destination of jumps inside the patch
    build.m_count = 0;
    build.m_patchAbove = false;
    bool finished = false;
    do {
        std::uint8_t* const instruction = target + oldPos;
        std::uint8_t copy[16];
        const std::uint8_t* source = instruction;
        DecodedInstruction d;
        const std::size_t length = DecodeInstruction(instruction, d);
        if ((d.m_flags & DecodeFlag::Error) != 0) return false;
        std::size_t copySize = length;
        std::uint8_t* const newInstruction = slot + newPos;

        // Enough bytes are covered, so this instruction stays in place and the trampoline jumps
        // back to it.
        if (oldPos >= 5) {
            PutAbsoluteJump(copy, reinterpret_cast<std::uint64_t>(instruction));
            source = copy;
            copySize = 14;
            finished = true;
        } else if ((d.m_flags & DecodeFlag::ModRm) != 0 && d.m_mod == 0 && d.m_rm == 5) {
            // A RIP-relative operand: the copy must address the same place.
            std::memcpy(copy, instruction, length);
            source = copy;
            std::size_t immediateSize = 0;
            if (d.m_flags & DecodeFlag::Imm8) immediateSize += 1;
            if (d.m_flags & DecodeFlag::Imm16) immediateSize += 2;
            if (d.m_flags & DecodeFlag::Imm32) immediateSize += 4;
            if (d.m_flags & DecodeFlag::Imm64) immediateSize += 8;
            // The operand counts from the instruction's end, but original and copy have the same
            // length, so it cancels out. An instruction at 0x1000 with displacement 0x200, copied
            // to 0x5000, needs 0x1200 - 0x5000 = -0x3E00.
            const std::int64_t place = reinterpret_cast<std::int64_t>(instruction) + static_cast<std::int32_t>(d.m_displacement);
            const std::int64_t displacement = place - reinterpret_cast<std::int64_t>(newInstruction);
            if (!FitsRel32(displacement)) return false;
            const auto rel = static_cast<std::int32_t>(displacement);
            // The displacement is followed only by the immediate. In a 7-byte cmp with a 1-byte
            // immediate it starts at 7 - 1 - 4 = 2.
            std::memcpy(copy + length - immediateSize - 4, &rel, 4);
            if (d.m_opcode == 0xFF && d.m_reg == 4) finished = true;  // jmp [rip+x]: nothing follows
        } else if (d.m_opcode == 0xE8) {
            const auto destination = reinterpret_cast<std::uint64_t>(instruction + length) + RelativeDisplacement(d);
            PutAbsoluteCall(copy, destination);
            source = copy;
            copySize = 16;
        } else if (d.m_opcode == 0xE9 || d.m_opcode == 0xEB) {
            std::uint8_t* destination = instruction + length + RelativeDisplacement(d);
            // A jump to one of the first 5 bytes is copied unchanged, because its destination
            // moves into the trampoline with it.
            if (destination >= target && destination < target + 5) {
                internalJumpMark = std::max(internalJumpMark, destination);
            } else {
                PutAbsoluteJump(copy, reinterpret_cast<std::uint64_t>(destination));
                source = copy;
                copySize = 14;
                finished = instruction >= internalJumpMark;
            }
        } else if ((d.m_opcode >= 0x70 && d.m_opcode <= 0x7F) || (d.m_opcode >= 0xE0 && d.m_opcode <= 0xE3) ||
                   (d.m_opcode == 0x0F && d.m_opcode2 >= 0x80 && d.m_opcode2 <= 0x8F)) {
            std::uint8_t* destination = instruction + length + RelativeDisplacement(d);
            if (destination >= target && destination < target + 5) {
                internalJumpMark = std::max(internalJumpMark, destination);
            } else if (d.m_opcode >= 0xE0 && d.m_opcode <= 0xE3) {
                return false;  // loop and jrcxz have no long form
            } else {
                // The low four bits name the condition in both the short and the long form: 74 and
                // 0F 84 both give 4.
                const std::uint8_t condition = (d.m_opcode == 0x0F ? d.m_opcode2 : d.m_opcode) & 0x0F;
                PutAbsoluteConditionalJump(copy, condition, reinterpret_cast<std::uint64_t>(destination));
                source = copy;
                copySize = 16;
            }
        } else if (d.m_opcode == 0xC3 || d.m_opcode == 0xC2) {
            // A return ends the copying unless an earlier jump leads past it. In 75 01 C3 C3 the
            // jump goes to offset 3, so the return at 2 does not finish and the one at 3 does.
            finished = instruction >= internalJumpMark;
        }

        // A jump inside the patch lands on the copy: what lies before its destination keeps its length.
        if (instruction < internalJumpMark && copySize != length) return false;
        if (newPos + copySize > details::c_maxTrampolineBytes) return false;
        if (build.m_count >= 8) return false;
        // The jump back gets a pair too: a thread stopped at that boundary goes through it and
        // arrives where it was.
        build.m_oldOffsets[build.m_count] = static_cast<std::uint8_t>(oldPos);
        build.m_newOffsets[build.m_count] = static_cast<std::uint8_t>(newPos);
        ++build.m_count;
        std::memcpy(newInstruction, source, copySize);
        newPos += copySize;
        oldPos += length;
    } while (!finished);

    // The function ends within the 5 bytes: the jump fits only where filler follows, or
    // in filler before the function with a short jump back at its start.
    if (oldPos < 5 && !IsFillerRun(target + oldPos, 5 - oldPos)) {
        // With the long jump placed before the function, only a 2-byte short jump must fit at its
        // start; a lone one-byte return needs just one filler byte after it.
        if (oldPos < 2 && !IsFillerRun(target + oldPos, 2 - oldPos)) return false;
        // Must precede the filler test, which reads those bytes: a function at the start of its
        // mapping may have nothing readable before it.
        if (!IsExecutableAddress(target - 5)) return false;
        if (!IsFillerRun(target - 5, 5)) return false;
        build.m_patchAbove = true;
    }
    // The relay lets a relative jump in the target lead to a detour at any distance. The copies
    // take at most 50 bytes, so its 14 fit in the slot.
    build.m_relay = slot + newPos;
    PutAbsoluteJump(build.m_relay, reinterpret_cast<std::uint64_t>(build.m_detour));
    return true;
}

// Takes the engine lock, so code that already holds it must not call this.
std::size_t HookTableCapacity() {
    EngineLock lock;
    return g_capacity;
}

}  // namespace details

HookStatus HookInitialize() {
    EngineLock lock;
    if (g_initialised) return HookStatus::AlreadyInitialised;
    g_initialised = true;
    return HookStatus::Ok;
}

// The target's code is not changed here. Work that can fail comes before the table entry is filled
// in, each later failure gives the slot back, and *callThrough is written only on success.
HookStatus HookCreate(void* targetAddress, void* detour, void** callThrough) {
    EngineLock lock;
    if (!g_initialised) return HookStatus::NotInitialised;
    if (!details::IsExecutableAddress(targetAddress) || !details::IsExecutableAddress(detour)) {
        return HookStatus::NotExecutable;
    }
    // A second hook on the same address is refused, as the table is searched by target alone.
    if (FindEntry(targetAddress) != nullptr) return HookStatus::HookExists;
    std::uint8_t* slot = details::AllocTrampolineSlot(targetAddress);
    if (slot == nullptr) return HookStatus::OutOfMemory;

    details::TrampolineBuild build;
    build.m_target = static_cast<std::uint8_t*>(targetAddress);
    build.m_detour = static_cast<std::uint8_t*>(detour);
    build.m_trampoline = slot;
    if (!details::BuildTrampoline(build)) {
        details::FreeTrampolineSlot(slot);
        return HookStatus::CannotRelocate;
    }
    HookEntry* entry = AddEntry();
    if (entry == nullptr) {
        details::FreeTrampolineSlot(slot);
        return HookStatus::OutOfMemory;
    }
    *entry = HookEntry{};
    entry->m_target = build.m_target;
    entry->m_relay = build.m_relay;
    entry->m_trampoline = build.m_trampoline;
    entry->m_patchAbove = build.m_patchAbove ? 1 : 0;
    entry->m_count = static_cast<std::uint8_t>(build.m_count);
    std::memcpy(entry->m_oldOffsets, build.m_oldOffsets, 8);
    std::memcpy(entry->m_newOffsets, build.m_newOffsets, 8);
    if (build.m_patchAbove) std::memcpy(entry->m_saved, build.m_target - 5, 7);
    else std::memcpy(entry->m_saved, build.m_target, 5);
    if (callThrough != nullptr) *callThrough = slot;
    return HookStatus::Ok;
}

HookStatus HookEnable(void* targetAddress) {
    EngineLock lock;
    if (!g_initialised) return HookStatus::NotInitialised;
    HookEntry* entry = FindEntry(targetAddress);
    if (entry == nullptr) return HookStatus::HookMissing;
    if (entry->m_enabled) return HookStatus::AlreadyEnabled;

    std::uint8_t* area = entry->m_target - (entry->m_patchAbove ? 5 : 0);
    const std::size_t areaSize = entry->m_patchAbove ? 7 : 5;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Rounds out to whole pages, since the patch may cross a boundary: 5 bytes at 0x1FFE give
    // 0x1000 to 0x3000 with 4096-byte pages.
    const std::uint64_t first = reinterpret_cast<std::uint64_t>(area) & ~(page - 1);
    const std::uint64_t end = (reinterpret_cast<std::uint64_t>(area) + areaSize + page - 1) & ~(page - 1);
    // Read before parking: a parked thread may hold the allocator's lock.
    const std::vector<MapRegion> regions = CurrentMap();
    const MapRegion* region = RegionOf(regions, first);
    if (region == nullptr) return HookStatus::ProtectFailed;
    const int previous = Protection(region->m_perms);

    std::uint8_t patch[7];
    // Counted from the end of the 5-byte jump: with area at 0x1000 and the relay at 0x5032 it is
    // 0x402D.
    const auto relative = static_cast<std::int32_t>(entry->m_relay - (area + 5));
    patch[0] = 0xE9;
    std::memcpy(patch + 1, &relative, 4);
    patch[5] = 0xEB;
    // F9 is -7, counted from the end of this 2-byte jump at target + 2, which gives target - 5.
    patch[6] = 0xF9;  // back to the jump in the 5 bytes before

    ThreadParker parker;
    for (std::size_t t = 0; t < parker.Count(); ++t) {
        ThreadParker::Parked& parked = parker.At(t);
        for (unsigned i = 0; i < entry->m_count; ++i) {
            // A thread left inside the patched bytes would resume in the middle of the new jump.
            if (parked.Pc() == reinterpret_cast<std::uint64_t>(entry->m_target + entry->m_oldOffsets[i])) {
                parked.m_resumePc = reinterpret_cast<std::uint64_t>(entry->m_trampoline + entry->m_newOffsets[i]);
            }
        }
    }
    // Execution stays allowed because the same page may hold code that this thread is about to
    // run.
    if (::mprotect(reinterpret_cast<void*>(first), end - first, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        // The target keeps its old bytes here, so the redirections are undone and the threads
        // continue where they stopped.
        for (std::size_t t = 0; t < parker.Count(); ++t) parker.At(t).m_resumePc = parker.At(t).Pc();
        return HookStatus::ProtectFailed;
    }
    std::memcpy(area, patch, areaSize);
    ::mprotect(reinterpret_cast<void*>(first), end - first, previous);
    __builtin___clear_cache(reinterpret_cast<char*>(area), reinterpret_cast<char*>(area + areaSize));
    entry->m_enabled = 1;
    entry->m_queueEnable = 1;
    return HookStatus::Ok;
}

}  // namespace CrashReporter
