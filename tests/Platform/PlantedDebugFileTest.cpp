// A FIFO planted beside the executable under the name of its separate debug file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChildSupport.h"
#include "Support/PlantedFifo.h"

namespace {

namespace fs = std::filesystem;

// Lines of the child's output up to "done"; stops at a time-out or the end.
std::vector<std::string> LinesUntilDone(Testing::PipedChild& child) {
    std::vector<std::string> lines;
    for (;;) {
        std::string line = child.ReadLine(std::chrono::seconds(20));
        lines.push_back(line);
        if (line == "done" || line == "<timeout>" || line == "<eof>") return lines;
    }
}

TEST(PlantedDebugFile, AFifoBesideAStrippedExecutableDoesNotHoldItsStackTraces) {
    const Testing::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    // A stripped executable looks for its symbols in "<name>.debug" beside it.
    const fs::path helper = folder.Path() / "helper";
    std::error_code ec;
    fs::create_hard_link(VDI_STRIPPED_CHILD_HELPER, helper, ec);
    if (ec) {
        ASSERT_TRUE(fs::copy_file(VDI_STRIPPED_CHILD_HELPER, helper, ec)) << ec.message();
    }
    const Testing::PlantedFifo fifo(folder.Path() / "helper.debug");
    ASSERT_TRUE(fifo.Made());

    Testing::PipedChild child(helper.string(), {"stack"});
    const std::vector<std::string> lines = LinesUntilDone(child);
    ASSERT_EQ(lines.back(), "done");
    // The exported names still make a trace.
    EXPECT_GT(lines.size(), 2u);
    EXPECT_THAT(lines, testing::Contains(testing::HasSubstr("main")));
}

}  // namespace
