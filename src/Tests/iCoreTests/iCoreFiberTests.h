#pragma once

namespace iCoreTests {

// Four scenarios of the message-driven fiber, each on a message thread of its own: typed
// events in order, abortion of a waiting body, a wrong cast, and yields. With print, the
// trace lines of the fibers "Normal" and "WrongCast" go to the console.
void FiberTests(bool print);

}  // namespace iCoreTests
