/*
 * Runs the stepwise load of RunHeapTest against malloc and free, pausing for a line of input after
 * each step.
 */
#include "Platform/LinuxImpl/WinHeapTestEntry.h"

#include <cstdlib>
#include <iostream>

#include "ESS/Assert.h"
#include "Utils/FmtCout.h"

namespace Win32 {

namespace {

// The C runtime's heap.
struct AllocCRT {
    void* Alloc(std::size_t size) {
        void* p = std::malloc(size);
        ESS_ASSERT(p);
        return p;
    }
    void Free(void* p) {
        ESS_ASSERT(p);
        std::free(p);
    }
};

}  // namespace

void PrintAndWaitForLine(const std::string& text) {
    Utils::FmtCout::Instance().Write(text);
    std::string line;
    std::getline(std::cin, line);
}

int WinHeapTestEntry(const std::deque<std::string>&) {
    AllocCRT allocator;
    // 0x80000 is 524288 bytes, so the 1000 blocks together ask for 500 MiB before the first half
    // is freed.
    RunHeapTest(allocator, 0x80000, 1000, PrintAndWaitForLine);
    return 0;
}

}  // namespace Win32
