#include "AppStart/ProgramEntry.h"

#include "AppUtils/DebugMode.h"
#include "Utils/AppEntry.h"
#include "Utils/DelayInit.h"
#include "Utils/ExeName.h"

namespace AppStart {

int ProgramEntry(int argc, char* argv[]) {
    Utils::ExeName::Init(argc, argv, "{", "}");
    Utils::DelayInit::DoInit();
    return Utils::AppEntry::Run("app", AppUtils::IsDebugMode());
}

}  // namespace AppStart
