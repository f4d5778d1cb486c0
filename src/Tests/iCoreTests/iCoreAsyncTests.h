#pragma once

namespace iCoreTests {

// Deferred deletion: an object deleting itself through its thread, and an object deleted by
// another thread once its thread has raised a ready-for-delete flag.
void AsyncTests();

}  // namespace iCoreTests
