/*
 * Implements a byte array whose copies share one reference-counted storage until one of them
 * changes. Writers first make sure their storage is private, mostly through DataWrap::Get, then
 * write and update the size together with the mark of defined bytes. The size never passes that
 * mark, nor the mark the capacity, and Resize relies on this to zero only what was never filled.
 * The in-place pairs split a write in two, so nothing else may touch the array between their
 * halves.
 */
#include "Utils/ByteArray.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ESS/Assert.h"
#include "Utils/HexDump.h"

namespace Utils {

namespace {

constexpr std::size_t c_maxSize = std::numeric_limits<std::size_t>::max();

boost::intrusive_ptr<ByteArray::ByteArrayData> NewData(std::size_t capacity, std::size_t size) {
    return boost::intrusive_ptr<ByteArray::ByteArrayData>(new ByteArray::ByteArrayData(capacity, size));
}

// Doubling keeps a run of small appends at amortised constant cost.
std::size_t GrownCapacity(std::size_t capacity, std::size_t needed) {
    // The halved comparison avoids overflow. A capacity of 100 that needs 120 becomes 200, while
    // one that needs 500 becomes exactly 500.
    const std::size_t doubled = capacity > c_maxSize / 2 ? c_maxSize : capacity * 2;
    return std::max(needed, doubled);
}

}  // namespace

// ---------------------------------------------------------------------------------------

ByteArray::ByteArrayData::ByteArrayData(std::size_t capacity, std::size_t size)
    // Never zeroed here: m_defined tracks what holds content. A capacity of 0 still gets
    // a valid, non-null buffer, since it is passed on as a copy source.
    : m_buffer(std::make_unique_for_overwrite<unsigned char[]>(capacity)),
      m_capacity(capacity),
      m_size(size),
      m_defined(0) {
    ESS_ASSERT(size <= capacity);
}

ByteArray::ByteArrayData& ByteArray::DataWrap::Get() {
    ESS_ASSERT(m_data.get() != NULL);
    // Assigning over this handle drops its share of the old storage, so the other holders keep
    // their bytes unchanged. References and pointers obtained from the earlier storage no longer
    // refer to this array.
    if (!m_data->Unshared()) *this = Copy(m_data->m_capacity);
    return *m_data;
}

ByteArray::DataWrap ByteArray::DataWrap::Copy(std::size_t newCapacity) const {
    ESS_ASSERT(newCapacity >= m_data->m_size);
    auto copy = NewData(newCapacity, m_data->m_size);
    if (m_data->m_size != 0) std::memcpy(copy->Buffer(), m_data->Buffer(), m_data->m_size);
    // Only the bytes in use are copied, so anything written past the size is not carried over and
    // the mark falls back to the size.
    copy->m_defined = m_data->m_size;
    return DataWrap(std::move(copy));
}

// ---------------------------------------------------------------------------------------

ByteArray::ByteArray(std::size_t capacity) : m_data(NewData(capacity, 0)) {}

ByteArray::ByteArray(const void* p, std::size_t size, std::size_t capacity) {
    if (capacity == 0) capacity = size;
    ESS_ASSERT(capacity >= size);
    // Starts with size 0 and lets Append raise it, so size and mark are set in one place.
    m_data = DataWrap(NewData(capacity, 0));
    Append(p, size, false);
}

ByteArray::ByteArray(std::size_t size, unsigned char value, std::size_t capacity) {
    if (capacity == 0) capacity = size;
    ESS_ASSERT(capacity >= size);
    m_data = DataWrap(NewData(capacity, 0));
    Fill(size, value);
}

ByteArray::ByteArray(const std::string& s) {
    ESS_ASSERT(!s.empty());
    m_data = DataWrap(NewData(s.size(), 0));
    Append(s.data(), s.size(), false);
}

void ByteArray::AssertIsNotNull() const { ESS_ASSERT(!IsNull()); }

const unsigned char* ByteArray::Data() const {
    AssertIsNotNull();
    return m_data->Buffer();
}

unsigned char* ByteArray::Data() {
    AssertIsNotNull();
    ByteArrayData& ba = m_data.Get();
    // The caller may write anywhere below the capacity and take it in with Resize, so
    // the whole buffer must hold defined bytes from now on.
    if (ba.m_defined < ba.m_capacity) {
        std::memset(ba.Buffer() + ba.m_defined, 0, ba.m_capacity - ba.m_defined);
        ba.m_defined = ba.m_capacity;
    }
    return ba.Buffer();
}

const unsigned char& ByteArray::operator[](std::size_t index) const {
    AssertIsNotNull();
    ESS_ASSERT(IsValidIndex( index ));
    return m_data->Buffer()[index];
}

bool ByteArray::operator==(const ByteArray& other) const {
    const std::size_t size = Size();
    if (size != other.Size()) return false;
    // Returns before the storage is touched, since either side may be null here. A null array
    // therefore equals an empty one.
    if (size == 0) return true;
    return std::memcmp(m_data->Buffer(), other.m_data->Buffer(), size) == 0;
}

std::string ByteArray::ToString(std::size_t maxBytes, std::size_t offset) const {
    // Also covers a null array, and comes before the offset check, so an empty array accepts
    // whatever offset is given.
    if (IsEmpty()) return {};
    ESS_ASSERT(offset <= Size());
    std::string out;
    DumpToHexString(Data() + offset, Size() - offset, out, maxBytes, "(...)");
    return out;
}

std::vector<ByteArray> ByteArray::Split(std::size_t chunkSize) const {
    ESS_ASSERT(chunkSize > 0);
    std::vector<ByteArray> result;
    const std::size_t size = Size();
    if (IsNull() || size <= chunkSize) {
        result.push_back(*this);
        return result;
    }
    result.reserve((size + chunkSize - 1) / chunkSize);
    // Being const, this method gets the read-only Data(), which neither copies nor zeroes the
    // shared storage.
    const unsigned char* data = Data();
    for (std::size_t pos = 0; pos < size;) {
        // Ten bytes in chunks of 4 give pieces of 4, 4 and 2. Taking the minimum with what is left
        // keeps pos + chunkSize from running past the end.
        const std::size_t end = pos + std::min(chunkSize, size - pos);
        ByteArray piece(end - pos);
        piece.Append(data + pos, end - pos, false);
        result.push_back(std::move(piece));
        pos = end;
    }
    return result;
}

void ByteArray::Append(const void* p, std::size_t size, bool grow) {
    ESS_ASSERT(p != NULL);
    if (IsNull()) m_data = DataWrap(NewData(size, 0));

    // p may point into the current storage: keep it alive until the bytes are copied.
    DataWrap former;
    // With capacity 16 and 10 bytes in use, appending 8 exceeds the free 6, so the new capacity is
    // max(18, 32) = 32. Subtracting cannot wrap, because the size stays within the capacity.
    if (grow && m_data->m_capacity - m_data->m_size < size) {
        ESS_ASSERT(size <= c_maxSize - m_data->m_size);
        former = m_data;
        m_data = former.Copy(GrownCapacity(former->m_capacity, former->m_size + size));
    }

    ByteArrayData& ba = m_data.Get();
    ESS_ASSERT(size <= c_maxSize - ba.m_size);  // keeps the check below free of wrap-around
    ESS_ASSERT(( ba.m_size + size ) <= ba.m_capacity);
    if (size != 0) std::memmove(ba.Buffer() + ba.m_size, p, size);
    ba.m_size += size;
    ba.m_defined = std::max(ba.m_defined, ba.m_size);
}

unsigned char* ByteArray::BeginAppendInPlace(std::size_t size) {
    if (IsNull()) m_data = DataWrap(NewData(size, 0));
    // Unshares before the pointer is handed out. A copy made later would leave the caller writing
    // into storage this array no longer holds.
    ByteArrayData& ba = m_data.Get();
    ESS_ASSERT(size <= ba.m_capacity - ba.m_size);
    return ba.Buffer() + ba.m_size;
}

void ByteArray::EndAppendInPlace(std::size_t size) {
    ByteArrayData& ba = m_data.Get();  // unshared since the beginning: no copy here
    ba.m_size += size;
    ba.m_defined = std::max(ba.m_defined, ba.m_size);
}

unsigned char* ByteArray::BeginFill() {
    AssertIsNotNull();
    // Takes fresh storage instead of calling Get, which would copy bytes that are about to be
    // discarded.
    if (!m_data->Unshared()) m_data = DataWrap(NewData(m_data->m_capacity, 0));
    ByteArrayData& ba = m_data.Get();
    ba.m_size = 0;
    ba.m_defined = 0;
    return ba.Buffer();
}

void ByteArray::EndFill(std::size_t size) {
    ByteArrayData& ba = m_data.Get();  // still unshared: no copy here
    // A size other than 0 means the array was changed after BeginFill emptied it.
    ESS_ASSERT(ba.m_size == 0 && size <= ba.m_capacity);
    ba.m_size = size;
    ba.m_defined = size;
}

void ByteArray::Append(const ByteArray& ba, bool grow) {
    ESS_ASSERT(!ba.IsNull());
    // Copy the handle first: appending an array to itself must read the former bytes.
    const ByteArray source = ba;
    Append(source.Data(), source.Size(), grow);
}

void ByteArray::Resize(std::size_t size) {
    AssertIsNotNull();
    ByteArrayData& ba = m_data.Get();
    ESS_ASSERT(size <= ba.m_capacity);
    // With size and mark at 4, Resize(8) zeroes bytes 4 to 7. After the writable Data() the mark
    // equals the capacity, so nothing is zeroed and the caller's bytes are kept.
    if (size > ba.m_defined) std::memset(ba.Buffer() + ba.m_defined, 0, size - ba.m_defined);
    // Bytes given up by shrinking read as zero when a later growth takes them in again.
    ba.m_defined = std::max(ba.m_defined, size);
    if (size < ba.m_size) ba.m_defined = size;
    ba.m_size = size;
}

void ByteArray::Fill(std::size_t size, unsigned char value) {
    AssertIsNotNull();
    ByteArrayData& ba = m_data.Get();
    ESS_ASSERT(size <= ba.m_capacity);
    if (size != 0) std::memset(ba.Buffer(), value, size);
    ba.m_size = size;
    // Lowers the mark even when it stood higher, so earlier bytes beyond the new size read as zero
    // after a later growth.
    ba.m_defined = size;
}

ByteArray ByteArray::CutFromBegin(std::size_t size) {
    AssertIsNotNull();
    ESS_ASSERT(size <= m_data.Get().m_size);
    const ByteArrayData& current = m_data.Get();
    ByteArray head(current.Buffer(), size, 0);

    const std::size_t rest = current.m_size - size;
    // Cutting 3 of 10 bytes leaves 7 in new storage of the same capacity. Both copies read from
    // current, so m_data may be replaced only after them.
    auto remaining = NewData(current.m_capacity, rest);
    if (rest != 0) std::memcpy(remaining->Buffer(), current.Buffer() + size, rest);
    remaining->m_defined = rest;
    m_data = DataWrap(std::move(remaining));
    return head;
}

}  // namespace Utils
