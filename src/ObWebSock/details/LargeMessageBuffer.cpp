#include "ObWebSock/details/LargeMessageBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "ESS/Assert.h"

namespace ObWebSock::details {

namespace {

// Copied and given back a step at a time: what is held meanwhile beyond the message.
constexpr std::size_t c_handOverStep = 1024 * 1024;

std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t RoundUpToPage(std::size_t bytes) {
    const std::size_t page = PageSize();
    return (std::max<std::size_t>(bytes, 1) + page - 1) / page * page;
}

}  // namespace

LargeMessageBuffer::LargeMessageBuffer(std::size_t capacity) : m_capacity(RoundUpToPage(capacity)) {
    // No reservation of swap or memory: only written pages are ever used.
    void* data = ::mmap(nullptr, m_capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    m_data = static_cast<char*>(data);
}

LargeMessageBuffer::~LargeMessageBuffer() { ::munmap(m_data, m_capacity); }

void LargeMessageBuffer::Reserve(std::size_t bytes) {
    if (bytes <= Room()) return;
    const std::size_t capacity = RoundUpToPage(std::max(m_size + bytes, m_capacity * 2));
    void* data = ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) throw std::bad_alloc();
    m_data = static_cast<char*>(data);
    m_capacity = capacity;
}

void LargeMessageBuffer::Commit(std::size_t bytes) {
    ESS_ASSERT(bytes <= Room());
    m_size += bytes;
}

void LargeMessageBuffer::Append(const void* bytes, std::size_t size) {
    Reserve(size);
    if (size > 0) std::memcpy(Tail(), bytes, size);
    Commit(size);
}

std::string LargeMessageBuffer::Take() {
    std::string out;
    out.reserve(m_size);
    for (std::size_t at = 0; at < m_size;) {
        const std::size_t step = std::min(c_handOverStep, m_size - at);
        out.append(m_data + at, step);
        // Whole pages only; the rest goes with the next step or at the end.
        const std::size_t from = at / PageSize() * PageSize();
        const std::size_t to = (at + step) / PageSize() * PageSize();
        if (to > from) ::madvise(m_data + from, to - from, MADV_DONTNEED);
        at += step;
    }
    ::madvise(m_data, RoundUpToPage(m_size), MADV_DONTNEED);
    m_size = 0;
    return out;
}

}  // namespace ObWebSock::details
