/*
 * Reads the optional port parameter and writes a line to both the log and the console for the two
 * WebSocket sample modes.
 */
#include "Tests/WsBeastTests/WsBeastCommon.h"

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Tests/ToolArgs/PortArg.h"
#include "Utils/FmtCout.h"
#include "Utils/GlobalMutex.h"

namespace WsBeastTests {

namespace {

const ObLogV2::Tag& TagCon() {
    // Built on the first call and shared by later ones, also across threads.
    static const ObLogV2::Tag tag("con", 5);
    return tag;
}

}  // namespace

std::optional<int> PortParam(const Utils::ArgStringList& args, std::size_t index) {
    // Index 1 with one argument is absent and gives 1234.
    if (args.size() <= index) return c_defaultPort;
    return ToolArgs::PortArg(args[index], 0);
}

void ConsoleLine(const std::string& text) {
    Utils::GlobalMutexLock();
    const Utils::GlobalMutexGuard guard;
    ObLog::Root().Write(TagCon(), text, 1);
    Utils::FmtCout::Instance().Write(text);
}

}  // namespace WsBeastTests
