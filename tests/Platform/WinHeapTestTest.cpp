/*
 * Runs the heap test with an allocator that tracks live blocks, and checks both its progress lines
 * and how much memory is held when each is printed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Platform/LinuxImpl/WinHeapTestEntry.h"

namespace {

// Counts what is held, so that each step's state can be read where the operator would look.
struct CountingAllocator {
    void* Alloc(std::size_t size) {
        void* p = std::malloc(size);
        m_held.insert(p);
        return p;
    }
    void Free(void* p) {
        // Erasing gives 0 for a pointer that is not held, so a double or foreign free fails here.
        EXPECT_EQ(m_held.erase(p), 1u);
        std::free(p);
    }
    std::set<void*> m_held;
};

TEST(WinHeapTest, ThreeStepsWithTheirLines) {
    CountingAllocator allocator;
    std::vector<std::pair<std::string, std::size_t>> steps;
    // 0x80000 is 512 * 1024 bytes, printed as "512.0K". Each line is stored with the number of
    // blocks held at that moment: 1000, 500, 0.
    Win32::RunHeapTest(allocator, 0x80000, 1000,
                       [&](const std::string& line) { steps.emplace_back(line, allocator.m_held.size()); });
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].first.rfind("allocated 512.0K x 1000 via ", 0), 0u) << steps[0].first;
    EXPECT_NE(steps[0].first.find("CountingAllocator..."), std::string::npos) << steps[0].first;
    EXPECT_EQ(steps[0].second, 1000u);
    EXPECT_EQ(steps[1], (std::pair<std::string, std::size_t>{"Half free...", 500}));
    EXPECT_EQ(steps[2], (std::pair<std::string, std::size_t>{"Full free...", 0}));
}

}  // namespace
