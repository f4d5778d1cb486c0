#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

namespace Utils {

// The byte buffer of every payload and packet. A value type with shared, copy-on-write
// storage: copies share the bytes until one of them is modified. A null array (no
// storage) differs from an empty one (storage, size 0). Preconditions are assertions.
class ByteArray {
public:
    // The shared storage: a buffer of fixed capacity, the first m_size bytes in use.
    class ByteArrayData {
    public:
        ByteArrayData(std::size_t capacity, std::size_t size);
        ByteArrayData(const ByteArrayData&) = delete;
        ByteArrayData& operator=(const ByteArrayData&) = delete;

        unsigned char* Buffer() { return m_buffer.get(); }
        const unsigned char* Buffer() const { return m_buffer.get(); }

        std::unique_ptr<unsigned char[]> m_buffer;
        std::size_t m_capacity;
        std::size_t m_size;
        // Growth by Resize zero-fills from this mark, so it never exposes uninitialised
        // or given-up bytes. It is the size, or the capacity once the writable Data()
        // handed out the buffer (what the caller writes there is kept by a growth).
        std::size_t m_defined;

        // True when no other array holds this storage. The acquire pairs with the release
        // of the other holders' last decrements, so whatever they read here happened
        // before the caller writes.
        bool Unshared() const { return m_refs.load(std::memory_order_acquire) == 1; }

    private:
        friend void intrusive_ptr_add_ref(const ByteArrayData* p) { p->m_refs.fetch_add(1, std::memory_order_relaxed); }
        friend void intrusive_ptr_release(const ByteArrayData* p) {
            if (p->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p;
        }

        mutable std::atomic<std::size_t> m_refs{0};
    };

    class DataWrap {
    public:
        DataWrap() = default;
        explicit DataWrap(boost::intrusive_ptr<ByteArrayData> data) : m_data(std::move(data)) {}

        // The storage for writing; replaced by a private copy first when shared.
        ByteArrayData& Get();
        // A new storage of newCapacity holding a copy of the bytes in use.
        DataWrap Copy(std::size_t newCapacity) const;

        bool IsNull() const { return !m_data; }
        const ByteArrayData* operator->() const { return m_data.get(); }

    private:
        boost::intrusive_ptr<ByteArrayData> m_data;
    };

    // A null array.
    ByteArray() = default;
    // An empty array of exactly that capacity.
    explicit ByteArray(std::size_t capacity);
    // A copy of size bytes from p; capacity 0 means the size itself.
    ByteArray(const void* p, std::size_t size, std::size_t capacity);
    // size bytes of value; capacity 0 means the size itself.
    ByteArray(std::size_t size, unsigned char value, std::size_t capacity);
    // The characters of a non-empty string, without terminator.
    explicit ByteArray(const std::string& s);

    bool IsNull() const { return m_data.IsNull(); }
    bool IsEmpty() const { return Size() == 0; }
    std::size_t Size() const { return IsNull() ? 0 : m_data->m_size; }
    std::size_t Capacity() const { return IsNull() ? 0 : m_data->m_capacity; }
    bool IsValidIndex(std::size_t index) const { return !IsNull() && index < m_data->m_size; }
    void AssertIsNotNull() const;

    // Read-only: the shared buffer itself (copies return the same pointer).
    const unsigned char* Data() const;
    // Writable: the now private buffer. Bytes written below Capacity() stay; those past
    // Size() count once Resize takes them in.
    unsigned char* Data();

    const unsigned char& operator[](std::size_t index) const;

    bool operator==(const ByteArray& other) const;
    bool operator!=(const ByteArray& other) const { return !(*this == other); }

    // Hex dump of the bytes from offset on, cut after maxBytes bytes when that is not 0.
    std::string ToString(std::size_t maxBytes = 0, std::size_t offset = 0) const;

    // Pieces of at most chunkSize bytes (chunkSize above 0), each with its own storage;
    // an array not longer than chunkSize (or null) gives one element sharing this one.
    std::vector<ByteArray> Split(std::size_t chunkSize) const;

    // Appends size bytes from p (never null). With grow, a full buffer is reallocated with
    // geometric growth; without it the bytes must fit the capacity.
    void Append(const void* p, std::size_t size, bool grow);
    void Append(const ByteArray& ba, bool grow);
    // Appends size bytes written in place: fill(unsigned char* p) must write every one of
    // them at p. They must fit the capacity (a null array gets storage of exactly size).
    // Saves the copy through a staging buffer, and the zero-fill a Resize would do first.
    template <class Fill>
    void AppendInPlace(std::size_t size, Fill&& fill) {
        unsigned char* const p = BeginAppendInPlace(size);
        fill(p);
        EndAppendInPlace(size);
    }
    // For a fill that completes later, such as an asynchronous read: empties the array and
    // returns its buffer, room for Capacity() bytes, without zeroing it. Storage that other
    // arrays share stays theirs; this one takes a fresh storage of the same capacity (no
    // copy). Until EndFill takes in the first size bytes written, the array is neither
    // copied nor changed.
    unsigned char* BeginFill();
    void EndFill(std::size_t size);

    // Sets the size within the capacity. Growth zero-fills the new bytes, except those
    // written through the writable Data() since the last change of size.
    void Resize(std::size_t size);
    // The first size bytes set to value; the size becomes size.
    void Fill(std::size_t size, unsigned char value);
    // Removes the first size bytes and returns them; the array keeps its capacity.
    ByteArray CutFromBegin(std::size_t size);

private:
    unsigned char* BeginAppendInPlace(std::size_t size);
    void EndAppendInPlace(std::size_t size);

    DataWrap m_data;
};

}  // namespace Utils
