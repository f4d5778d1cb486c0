#pragma once

// Measures the heap this test program takes through operator new: the program replaces the
// global operator new and delete, and counts on the thread where a meter lives. A program
// that uses it lists Support/HeapMeter.cpp among its sources.

#include <cstdint>

namespace Testing {

class HeapMeter {
public:
    HeapMeter();
    ~HeapMeter();
    HeapMeter(const HeapMeter&) = delete;
    HeapMeter& operator=(const HeapMeter&) = delete;

    // Bytes allocated on this thread since the meter started (releases not subtracted).
    std::int64_t Allocated() const;
    // Bytes allocated minus bytes released on this thread since the meter started.
    std::int64_t Held() const;
    // Allocations made on this thread since the meter started.
    std::int64_t Allocations() const;

private:
    std::int64_t m_allocatedAtStart;
    std::int64_t m_heldAtStart;
    std::int64_t m_allocationsAtStart;
};

}  // namespace Testing
