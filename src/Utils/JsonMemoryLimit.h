#pragma once

// Memory for a JSON document that stops at a limit: the parser's working storage, the
// parsed values and whatever is built beside them share one count, so a text that would
// need more is refused instead of taking the process's memory.

#include <cstddef>

#include <boost/json/storage_ptr.hpp>

namespace Utils::JsonMemory {

// Allocations that would take the storage past limit bytes throw a std::bad_alloc whose
// text is "document takes more than <limit> bytes". Not for concurrent allocations: a
// document is allocated on one thread, and only read (or freed) afterwards.
boost::json::storage_ptr LimitedStorage(std::size_t limit);

}  // namespace Utils::JsonMemory
