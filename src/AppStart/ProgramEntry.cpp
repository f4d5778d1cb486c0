#include "AppStart/ProgramEntry.h"

#include <cstdio>

#include "AppUtils/DebugMode.h"
#include "Utils/AppEntry.h"
#include "Utils/DebugLogFile.h"
#include "Utils/DelayInit.h"
#include "Utils/ExeName.h"

namespace AppStart {

namespace {

// A separator given twice is a mistyped command line, not a fault of the program.
bool SeparatorsUsable(int argc, const char* const argv[]) {
    for (const char* separator : {"{", "}"}) {
        if (Utils::SeparatorRepeated(argc, argv, separator)) {
            std::printf("argument error: \"%s\" given more than once\n", separator);
            std::fflush(stdout);
            return false;
        }
    }
    return true;
}

}  // namespace

int ProgramEntry(int argc, char* argv[]) {
    if (!SeparatorsUsable(argc, argv)) return 1;
    Utils::ExeName::Init(argc, argv, "{", "}");
    const std::vector<std::string> items = Utils::DelayInit::DoInit();
    Utils::DebugLogFile::Write(L"ARGS:\n" + Utils::ExeName::Instance().ToText(), false);
    Utils::DebugLogFile::Write("DelayInit " + std::to_string(items.size()) + " items initialized", false);
    const int result = Utils::AppEntry::Run("app", AppUtils::IsDebugMode());
    Utils::DebugLogFile::Write("main() completed", true);
    return result;
}

}  // namespace AppStart
