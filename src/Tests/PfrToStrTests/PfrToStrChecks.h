#pragma once

// The structure printer's checks, run in this order by the "PfrToStrTests" run mode and
// registered as the "/PfrToStr/" self-check group.

namespace PfrToStrTests {

// Compares a record's one-line text and prints it again multi-line on the console.
void VisualExample();
// Prints a list of network events through a converter chain (console only).
void NetworkEventDump();
void SimpleVariant();
void AdvTestForDefault();
void AdvTestNonDefault();
void ChainTest();
void BasicToStrTest();
void TestFormat();

}  // namespace PfrToStrTests
