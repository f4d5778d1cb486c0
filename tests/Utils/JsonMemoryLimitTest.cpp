#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include <boost/json/storage_ptr.hpp>

#include "Utils/JsonMemoryLimit.h"

namespace {

// The parser asks for every alignment from 1 (key texts) up; each block must come back
// aligned and go back the way it came (AddressSanitizer checks the pairing), and what is
// released counts against the limit no more.
TEST(JsonMemoryLimit, EveryAlignmentIsServedAndReleasedInFull) {
    const std::size_t limit = 4096;
    const boost::json::storage_ptr storage = Utils::JsonMemory::LimitedStorage(limit);
    for (std::size_t alignment : {1, 2, 4, 8, 16, 32, 64, 256}) {
        for (std::size_t bytes : {1, 2, 3, 24, 100}) {
            void* p = storage->allocate(bytes, alignment);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << alignment;
            storage->deallocate(p, bytes, alignment);
        }
        // The whole limit is available again after every release.
        void* whole = storage->allocate(limit, alignment);
        EXPECT_THROW((void)storage->allocate(1, alignment), std::bad_alloc) << alignment;
        storage->deallocate(whole, limit, alignment);
    }
}

}  // namespace
