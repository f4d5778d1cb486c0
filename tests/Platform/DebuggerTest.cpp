/*
 * Checks that the tracer's process id is taken from the status text, with 0 when the line is
 * missing or the text empty.
 */
#include <gtest/gtest.h>

#include "Platform/Debugger.h"

namespace {

TEST(Debugger, TheTracerPidIsReadFromTheStatusText) {
    EXPECT_EQ(Platform::TracerPidFromStatus("Name:\tvdi\nState:\tR\nTracerPid:\t4321\nUid:\t0\n"), 4321);
    EXPECT_EQ(Platform::TracerPidFromStatus("Name:\tvdi\nTracerPid:\t0\n"), 0);
    EXPECT_EQ(Platform::TracerPidFromStatus("Name:\tvdi\n"), 0);
    EXPECT_EQ(Platform::TracerPidFromStatus(""), 0);
}

}  // namespace
