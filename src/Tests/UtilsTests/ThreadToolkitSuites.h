#pragma once

// The built-in self-checks of the thread and callback toolkit (group "/Utils/").
namespace UtilsTests {

void AliveCallbackTest();
void AnyValueHolderTest();
void BoostExceptionHook();
void CtRefTest();
void MutexedTest();
void SafeRefServerTest();
void SyncMapTest();
void WeakRefTest();

}  // namespace UtilsTests
