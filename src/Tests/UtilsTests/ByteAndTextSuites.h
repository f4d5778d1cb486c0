#pragma once

// Suite functions of the "/Utils/" self-check group for bytes, numbers and texts.
namespace UtilsTests {

void BoostPtrContainerTest();
void ByteArrayTest();
void IntToStrTest();
void ParseTimeTest();
void StringListTest();
void StringReplaceTest();

}  // namespace UtilsTests

namespace Utils {

void TestRawCrc32();

}  // namespace Utils
