#pragma once

// The suite functions of the "/Utils/" self-check group.

#include <string>

namespace UtilsTests {

void AliveCallbackTest();
void AlgorithmFindIfTest();
void AnyValueHolderTest();
void BoolFromStrTest();
void BoostExceptionHook();
void BoostPtrContainerTest();
void ByteArrayTest();
void DeleteIfPointerTest();
void IntToStrTest();
void ParseTimeTest();
void StringListTest();
void StringParserTest();
void StringReplaceTest();
void StringUtilsTest();
void ThreadContextTests();
void ComparableTest();
void CmpChainTest();
void CtRefTest();
void FsmTest();
void FuncHostTest();
void IniFileSuite();
void LexCastTest();
void LockGuardSuite();  // (UtilsTests::LockGuardTest is the suite's own namespace)
void LibMagicEnumTest();
void LogMsgTrimmerTest();
void ManagedListTest();
void MutexedTest();
void NotificationsTest();
void OrderedInsertTest();
// The ordered-insert part alone (the algorithm suite runs it too).
void OrderedInsertSequences();
void SafeRefServerTest();
void SyncMapTest();
void UtilsAlgorithmTest();
void UtilsResultTest();
// The same checks, returning the report they build for a human reader.
std::wstring UtilsResultReport();
void VirtualInvokeTest();
void WeakRefTest();

}  // namespace UtilsTests

namespace Utils {

// The "CRC32" suite: the CRC-32 of the bytes 0 to 31.
void TestRawCrc32();

}  // namespace Utils
