#include "Utils/GlobalMutex.h"

#include "Platform/Mutex.h"

namespace Utils {

namespace {

// Never destroyed: console output may come from exit handlers and other static destructors.
Platform::MutexRecursive& GlobalMutex() {
    static Platform::MutexRecursive* const pMutex = new Platform::MutexRecursive;
    return *pMutex;
}

}  // namespace

void GlobalMutexLock() { GlobalMutex().Lock(); }

void GlobalMutexUnlock() { GlobalMutex().Unlock(); }

}  // namespace Utils
