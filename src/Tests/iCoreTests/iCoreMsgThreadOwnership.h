#pragma once

namespace iCoreTests {

// Who destroys a message object owned by its thread: the ending thread, or the object's own
// asynchronous deletion, never both.
void ThreadOwnershipTests();

}  // namespace iCoreTests
