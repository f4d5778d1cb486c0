#pragma once

#include <cstdint>

namespace Win32 {

// Owns one malloc block; a block the heap cannot give throws
// ESS::Exception "Failed malloc() for <size> bytes".
class RaiiMalloc {
public:
    explicit RaiiMalloc(std::uint64_t size);
    ~RaiiMalloc();
    RaiiMalloc(const RaiiMalloc&) = delete;
    RaiiMalloc& operator=(const RaiiMalloc&) = delete;

    void* Get() const { return m_p; }
    std::uint64_t Size() const { return m_size; }

private:
    void* m_p = nullptr;
    std::uint64_t m_size = 0;
};

}  // namespace Win32
