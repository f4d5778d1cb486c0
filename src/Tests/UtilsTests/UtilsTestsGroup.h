#pragma once

// The suite functions of the "/Utils/" self-check group.

#include <string>

namespace UtilsTests {

void AlgorithmFindIfTest();
void ComparableTest();
void CmpChainTest();
void FsmTest();
void FuncHostTest();
void LexCastTest();
void ManagedListTest();
void NotificationsTest();
void OrderedInsertTest();
void UtilsAlgorithmTest();
void UtilsResultTest();
// The same checks, returning the report they build for a human reader.
std::wstring UtilsResultReport();
void VirtualInvokeTest();

}  // namespace UtilsTests
