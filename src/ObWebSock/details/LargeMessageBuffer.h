#pragma once

// The payload of one message larger than a connection's piece buffer, read piece by piece
// into memory that exists only once written: an anonymous mapping the size of the largest
// message allowed, whose pages the system provides as they are first written. Take hands it
// over as one string, giving each part back to the system as soon as it has been copied,
// so that the message is held once, not twice, as it changes hands. Used on one thread.

#include <cstddef>
#include <string>

namespace ObWebSock::details {

class LargeMessageBuffer {
public:
    // Reserves room for capacity bytes; throws std::bad_alloc when the system has no room.
    explicit LargeMessageBuffer(std::size_t capacity);
    ~LargeMessageBuffer();
    LargeMessageBuffer(const LargeMessageBuffer&) = delete;
    LargeMessageBuffer& operator=(const LargeMessageBuffer&) = delete;

    // Where the next bytes go, and how many fit.
    char* Tail() { return m_data + m_size; }
    std::size_t Room() const { return m_capacity - m_size; }
    // Makes room for at least `bytes` more (the mapping grows, in place or moved).
    void Reserve(std::size_t bytes);
    // Appends what was written at Tail (at most Room()).
    void Commit(std::size_t bytes);
    void Append(const void* bytes, std::size_t size);
    std::size_t Size() const { return m_size; }

    // The bytes as one string; the buffer is empty afterwards, its pages given back.
    std::string Take();

private:
    char* m_data = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
};

}  // namespace ObWebSock::details
