#include "Utils/JsonMemoryLimit.h"

#include <cstdio>
#include <new>

#include <boost/json/memory_resource.hpp>

namespace Utils::JsonMemory {

namespace {

// Copied without allocating, as an exception about memory should be.
class LimitReached : public std::bad_alloc {
public:
    explicit LimitReached(std::size_t limit) {
        std::snprintf(m_text, sizeof(m_text), "document takes more than %zu bytes", limit);
    }
    const char* what() const noexcept override { return m_text; }

private:
    char m_text[64];
};

class LimitedResource final : public boost::json::memory_resource {
public:
    explicit LimitedResource(std::size_t limit) : m_limit(limit) {}

private:
    // The aligned forms only for what the plain ones do not already align: allocation and
    // release must take the same form, and the library asks for alignments as small as 1.
    static bool Overaligned(std::size_t alignment) { return alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__; }

    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (bytes > m_limit - m_used) throw LimitReached(m_limit);
        void* p = Overaligned(alignment) ? ::operator new(bytes, std::align_val_t(alignment)) : ::operator new(bytes);
        m_used += bytes;
        return p;
    }

    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
        if (Overaligned(alignment)) {
            ::operator delete(p, std::align_val_t(alignment));
        } else {
            ::operator delete(p);
        }
        m_used -= bytes;
    }

    bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }

    const std::size_t m_limit;
    std::size_t m_used = 0;
};

}  // namespace

boost::json::storage_ptr LimitedStorage(std::size_t limit) {
    return boost::json::make_shared_resource<LimitedResource>(limit);
}

}  // namespace Utils::JsonMemory
