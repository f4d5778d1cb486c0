#include "Tests/WsBeastTests/WsBeastCommon.h"

#include <cstdint>

#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "ObLogV2/ObLogTagV2.h"
#include "Utils/FmtCout.h"
#include "Utils/GlobalMutex.h"
#include "Utils/LexicalCastV2.h"

namespace WsBeastTests {

namespace {

const ObLogV2::Tag& TagCon() {
    static const ObLogV2::Tag tag("con", 5);
    return tag;
}

}  // namespace

std::optional<int> PortParam(const Utils::ArgStringList& args, std::size_t index) {
    if (args.size() <= index) return c_defaultPort;
    const std::string& text = args[index];
    const auto port = LexicalCastOpt<std::uint16_t>(text);
    if (!port || text.find_first_not_of("0123456789") != std::string::npos) {
        Utils::FmtCout::Instance().Write("error: bad port '" + text + "' (a number, 0..65535)");
        return std::nullopt;
    }
    return *port;
}

void ConsoleLine(const std::string& text) {
    Utils::GlobalMutexLock();
    const Utils::GlobalMutexGuard guard;
    ObLog::Root().Write(TagCon(), text, 1);
    Utils::FmtCout::Instance().Write(text);
}

}  // namespace WsBeastTests
