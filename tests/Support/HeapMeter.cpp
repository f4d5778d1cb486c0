#include "Support/HeapMeter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

// Counted by the usable size on both sides, so a release subtracts what its allocation
// added. Aligned allocations bypass these (the library's own forms); nothing measured here
// asks for one.
thread_local int t_meters = 0;
thread_local std::int64_t t_allocated = 0;
thread_local std::int64_t t_held = 0;
thread_local std::int64_t t_allocations = 0;

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (t_meters > 0) {
        const auto usable = static_cast<std::int64_t>(::malloc_usable_size(p));
        t_allocated += usable;
        t_held += usable;
        ++t_allocations;
    }
    return p;
}

void Release(void* p) noexcept {
    if (p != nullptr && t_meters > 0) t_held -= static_cast<std::int64_t>(::malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace Testing {

HeapMeter::HeapMeter() : m_allocatedAtStart(t_allocated), m_heldAtStart(t_held), m_allocationsAtStart(t_allocations) {
    ++t_meters;
}

HeapMeter::~HeapMeter() { --t_meters; }

std::int64_t HeapMeter::Allocated() const { return t_allocated - m_allocatedAtStart; }

std::int64_t HeapMeter::Held() const { return t_held - m_heldAtStart; }

std::int64_t HeapMeter::Allocations() const { return t_allocations - m_allocationsAtStart; }

}  // namespace Testing
