#include "AppStart/ProgramEntry.h"

#include "AppUtils/DebugMode.h"
#include "Utils/AppEntry.h"
#include "Utils/DebugLogFile.h"
#include "Utils/DelayInit.h"
#include "Utils/ExeName.h"

namespace AppStart {

int ProgramEntry(int argc, char* argv[]) {
    Utils::ExeName::Init(argc, argv, "{", "}");
    const std::vector<std::string> items = Utils::DelayInit::DoInit();
    Utils::DebugLogFile::Write(L"ARGS:\n" + Utils::ExeName::Instance().ToText(), false);
    Utils::DebugLogFile::Write("DelayInit " + std::to_string(items.size()) + " items initialized", false);
    const int result = Utils::AppEntry::Run("app", AppUtils::IsDebugMode());
    Utils::DebugLogFile::Write("main() completed", true);
    return result;
}

}  // namespace AppStart
