#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "Platform/TypeName.h"
#include "Utils/StringUtils.h"

namespace Win32 {

// Loads the heap in three steps an operator can watch between (for example with top):
// allocates count blocks of size bytes, frees every second one, then the rest. After each
// step printAndWait shows the step's line and waits for the go-ahead.
template <class Allocator>
void RunHeapTest(Allocator& allocator, std::size_t size, std::size_t count,
                 const std::function<void(const std::string&)>& printAndWait) {
    std::vector<void*> blocks;
    blocks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) blocks.push_back(allocator.Alloc(size));
    printAndWait("allocated " + Utils::FormatSize(static_cast<std::int64_t>(size), 1024, 1, "%1%%2%") + " x " +
                 std::to_string(count) + " via " + Platform::FormatTypeidName(typeid(Allocator).name()) + "...");
    for (std::size_t i = 0; i < blocks.size(); i += 2) {
        allocator.Free(blocks[i]);
        blocks[i] = nullptr;
    }
    printAndWait("Half free...");
    for (void*& block : blocks) {
        if (block == nullptr) continue;
        allocator.Free(block);
        block = nullptr;
    }
    printAndWait("Full free...");
}

// Writes the line to standard output, then reads one line from standard input; the end of
// input lets it return at once.
void PrintAndWaitForLine(const std::string& text);

// The run mode "WinHeapTest": 1000 blocks of 512 KiB from malloc; the parameters are
// ignored; 0.
int WinHeapTestEntry(const std::deque<std::string>& args);

}  // namespace Win32
