#pragma once

namespace iCoreTests {

// A function handed to RunStrong runs although the thread stops before it reaches it, and
// only after the messages queued before it.
void StrongExecTest();

}  // namespace iCoreTests
