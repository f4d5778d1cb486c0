#pragma once

// Some test programs test state that a process sets once in its life (the application
// set-up and its configuration, a loaded channel library): each of their tests needs a
// process of its own, as CTest gives it. Such a program says so in one of its sources,
//
//     const bool g_processPerTest = Testing::RunEachTestInAProcessOfItsOwn();
//
// and then, started with more than one test selected, runs each selected test in a child
// process (itself with that one test as the filter), one after the other (shuffled with
// --gtest_shuffle), and passes when every child did.

namespace Testing {

// Always true; for the static initialiser.
bool RunEachTestInAProcessOfItsOwn();

}  // namespace Testing
