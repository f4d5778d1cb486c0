// Built-in check of the byte array: sizes, filling, direct writes, appends and
// constructors, comparison, copy-on-write sharing, a large buffer, cutting and splitting.

#include <cstddef>
#include <string>
#include <vector>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/ByteArray.h"

namespace {

using Utils::ByteArray;

constexpr std::size_t defaultSize = 1024;
// Modulus of the test pattern. As 255 does not divide 256, bytes 256 apart differ: index 0 holds 0
// and index 256 holds 1, so data shifted by a whole block would show.
constexpr std::size_t defaultDummy = 255;
constexpr std::size_t c_cutSize = 341;

// With the default modulus index 1023 gives 1023 % 255 = 3, with 254 it gives 7; the checks of the
// last byte tell the two patterns apart by this.
unsigned char ByteFromIndex(std::size_t index, std::size_t dummy = defaultDummy) {
    return static_cast<unsigned char>(index % dummy);
}

// Writes the pattern into the whole capacity, then takes it in.
void FillByIndex(ByteArray& array, std::size_t dummy = defaultDummy) {
    const std::size_t capacity = array.Capacity();
    // The non-const Data() is the writing access and must detach the array from its copies first;
    // TestsShare depends on this when it refills an array whose bytes are shared.
    unsigned char* data = array.Data();
    for (std::size_t i = 0; i < capacity; ++i) data[i] = ByteFromIndex(i, dummy);
    // Resize comes after the writes and must keep them: until then the bytes lie beyond Size().
    array.Resize(capacity);
}

void AppendByIndex(ByteArray& array, std::size_t dummy = defaultDummy) {
    // Expects an empty array, so that byte i lands at index i. The capacity is read again in each
    // round, and the loop ends because appends that fit leave it unchanged.
    for (std::size_t i = 0; i < array.Capacity(); ++i) {
        const unsigned char byte = ByteFromIndex(i, dummy);
        array.Append(&byte, 1, false);
    }
}

void TestsSize() {
    // A single number in the constructor reserves capacity only; the size stays 0 until Resize,
    // Fill or Append.
    ByteArray array(defaultSize);
    TUT_ASSERT(array.Capacity() == defaultSize);
    TUT_ASSERT(array.Size() == 0);

    array.Resize(defaultSize);
    TUT_ASSERT(array.Capacity() == defaultSize);
    TUT_ASSERT(array.Size() == defaultSize);

    ByteArray copyArray(array);
    TUT_ASSERT(copyArray.Capacity() == defaultSize);
    TUT_ASSERT(copyArray.Size() == defaultSize);

    copyArray.Resize(10);
    TUT_ASSERT(copyArray.Size() == 10);
}

void TestsFill() {
    ByteArray array(defaultSize);
    TUT_ASSERT(array.Capacity() == defaultSize);

    array.Fill(defaultSize, 0);
    TUT_ASSERT(array.Size() == defaultSize);
    TUT_ASSERT(array[ defaultSize - 1 ] == 0);

    ByteArray copyArray(array);
    TUT_ASSERT(copyArray[ defaultSize - 1 ] == 0);

    // Filling the copy with 7 must not reach the array it was copied from, whose last byte stays
    // 0.
    copyArray.Fill(defaultSize, 7);
    TUT_ASSERT(copyArray[ defaultSize - 1 ] == 7);
    TUT_ASSERT(array[ defaultSize - 1 ] == 0);
}

void TestsDirect() {
    ByteArray array(defaultSize);
    FillByIndex(array);
    TUT_ASSERT(array[ 1023 ] == ByteFromIndex( 1023 ));

    ByteArray copyArray(array);
    TUT_ASSERT(copyArray[ 1023 ] == ByteFromIndex( 1023 ));
}

void TestsAppend() {
    ByteArray array(defaultSize);
    AppendByIndex(array);
    TUT_ASSERT(array[ 1023 ] == ByteFromIndex( 1023 ));

    ByteArray array2(array.Capacity());
    // The cast selects the const Data(), which reads the bytes without asking for a writable
    // buffer.
    array2.Append(static_cast<const ByteArray&>(array).Data(), array.Size(), false);
    TUT_ASSERT(array2[ 1023 ] == ByteFromIndex( 1023 ));

    ByteArray array3(array2.Capacity());
    array3.Append(array2, false);
    TUT_ASSERT(array3[ 1023 ] == ByteFromIndex( 1023 ));

    // The third argument is the capacity: 1024 bytes are copied into room for 1034.
    ByteArray array4(static_cast<const ByteArray&>(array3).Data(), array3.Size(), array3.Size() + 10);
    TUT_ASSERT(array4[ 1023 ] == ByteFromIndex( 1023 ));
    TUT_ASSERT(array4.Capacity() == array3.Size() + 10);

    // This constructor takes a size, a fill byte and a capacity, so every index holds 10, not the
    // running pattern.
    ByteArray array5(defaultSize, ByteFromIndex(10), defaultSize + 10);
    TUT_ASSERT(array5[ 10 ] == ByteFromIndex( 10 ));
    TUT_ASSERT(array5.Capacity() == defaultSize + 10);

    // Two halves of 512 bytes: the last byte is right only if the second append starts behind the
    // first.
    const std::size_t h = array.Capacity() / 2;
    const unsigned char* source = static_cast<const ByteArray&>(array).Data();
    ByteArray array6(h);
    array6.Append(source, h, false);
    array6.Append(source + h, array.Capacity() - h, true);
    TUT_ASSERT(array6[ 1023 ] == ByteFromIndex( 1023 ));
}

void TestsCompare() {
    ByteArray array(defaultSize);
    AppendByIndex(array);
    ByteArray array2(defaultSize);
    AppendByIndex(array2);
    ByteArray array3(defaultSize);
    // Modulus 254 gives the same bytes up to index 253; the first difference is at 254 (254
    // against 0), so a comparison of just the beginning would not pass.
    AppendByIndex(array3, defaultDummy - 1);

    TUT_ASSERT(array == array2);
    TUT_ASSERT(array != array3);
    TUT_ASSERT(array2 != array3);
}

void TestsShare() {
    ByteArray array(defaultSize);
    FillByIndex(array);
    ByteArray array2(array);
    TUT_ASSERT(array2[ 1023 ] == ByteFromIndex( 1023 ));

    // The refill gives array its own buffer: its byte 1023 becomes 7 while array2 keeps 3.
    FillByIndex(array, defaultDummy - 1);
    TUT_ASSERT(array2[ 1023 ] == ByteFromIndex( 1023 ));
    TUT_ASSERT(array[ 1023 ] == ByteFromIndex( 1023, defaultDummy - 1 ));

    ByteArray array3(array2);
    // Equal addresses prove that a copy shares the buffer. Both sides are read through const
    // references, because the non-const Data() would detach and make the addresses differ.
    TUT_ASSERT(static_cast<const Utils::ByteArray&>( array3 ).Data() == static_cast<const Utils::ByteArray&>( array2 ).Data());
    TUT_ASSERT(array2[ 1023 ] == ByteFromIndex( 1023 ));
    TUT_ASSERT(array3[ 1023 ] == ByteFromIndex( 1023 ));

    ByteArray array4(array3);
    TUT_ASSERT(array4[ 1023 ] == ByteFromIndex( 1023 ));
    TUT_ASSERT(static_cast<const Utils::ByteArray&>( array3 ).Data() == static_cast<const Utils::ByteArray&>( array4 ).Data());
}

void TestsLarge() {
    // 10 MiB in one buffer; checking the last byte shows that the fill reached the end.
    const std::size_t capacity = 10 * 1024 * 1024;
    ByteArray array(capacity);
    array.Fill(capacity, ByteFromIndex(11));
    TUT_ASSERT(array[ capacity - 1 ] == ByteFromIndex( 11 ));
}

void TestsCutFromBegin() {
    ByteArray array(defaultSize);
    FillByIndex(array);
    // The cut returns the first 341 bytes and leaves the other 683 in array, which now starts with
    // the former byte 341 (value 86) and ends with the former byte 1023.
    ByteArray rest = array.CutFromBegin(c_cutSize);
    TUT_ASSERT(array.Size() == defaultSize - c_cutSize);
    TUT_ASSERT(array[ 0 ] == ByteFromIndex( c_cutSize ));
    TUT_ASSERT(array[ defaultSize - c_cutSize - 1 ] == ByteFromIndex( defaultSize - 1 ));
    TUT_ASSERT(rest.Size() == c_cutSize);
    TUT_ASSERT(rest[c_cutSize - 1] == ByteFromIndex( c_cutSize - 1 ));

    ByteArray array2(defaultSize);
    FillByIndex(array2, defaultDummy);
    // Cutting nothing is allowed: the array stays whole and the returned part is empty.
    ByteArray rest2 = array2.CutFromBegin(0);
    TUT_ASSERT(array2.Size() == defaultSize);
    TUT_ASSERT(array2[ defaultSize - 1 ] == ByteFromIndex( defaultSize - 1 ));
    TUT_ASSERT(rest2.Size() == 0);
}

void TestsDefaultContructor() {
    const ByteArray data(std::string("Some data"));
    // Nothing is reserved here, so Append has to make the buffer itself and the array stops being
    // null.
    ByteArray array;
    array.Append(data, false);
    TUT_ASSERT(!array.IsNull());
    TUT_ASSERT(array == data);
}

void TestSplitArray() {
    {
        ByteArray array(1024);
        FillByIndex(array);
        const std::vector<ByteArray> arrs = array.Split(256);
        // 1024 is exactly 4 * 256, so no empty piece may follow the fourth.
        TUT_ASSERT(arrs.size() == 4);
        for (std::size_t i = 0; i < 4; ++i) TUT_ASSERT(arrs.at(i).Size() == 256);
    }
    {
        ByteArray array(513);
        FillByIndex(array);
        const std::vector<ByteArray> arrs = array.Split(256);
        // 513 = 256 + 256 + 1: the remainder becomes a shorter last piece and is neither dropped
        // nor padded.
        TUT_ASSERT(arrs.size() == 3);
        TUT_ASSERT(arrs.at(0).Size() == 256);
        TUT_ASSERT(arrs.at(1).Size() == 256);
        TUT_ASSERT(arrs.at(2).Size() == 1);
    }
}

}  // namespace

namespace UtilsTests {

void ByteArrayTest() {
    TestsSize();
    TestsFill();
    TestsDirect();
    TestsAppend();
    TestsCompare();
    TestsShare();
    TestsLarge();
    TestsCutFromBegin();
    TestsDefaultContructor();
    TestSplitArray();
}

}  // namespace UtilsTests
