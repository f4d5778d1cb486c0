#pragma once

// The suite functions of the "/Utils/" self-check group.

#include <string>

namespace UtilsTests {

void AlgorithmFindIfTest();
void BoolFromStrTest();
void BoostPtrContainerTest();
void ByteArrayTest();
void DeleteIfPointerTest();
void IntToStrTest();
void ParseTimeTest();
void StringListTest();
void StringParserTest();
void StringReplaceTest();
void StringUtilsTest();
void ComparableTest();
void CmpChainTest();
void FsmTest();
void FuncHostTest();
void IniFileSuite();
void LexCastTest();
void LockGuardSuite();  // (UtilsTests::LockGuardTest is the suite's own namespace)
void LibMagicEnumTest();
void LogMsgTrimmerTest();
void ManagedListTest();
void NotificationsTest();
void OrderedInsertTest();
void UtilsAlgorithmTest();
void UtilsResultTest();
// The same checks, returning the report they build for a human reader.
std::wstring UtilsResultReport();
void VirtualInvokeTest();

}  // namespace UtilsTests

namespace Utils {

// The "CRC32" suite: the CRC-32 of the bytes 0 to 31.
void TestRawCrc32();

}  // namespace Utils
