#include "AppStart/ProgramEntry.h"

#include <cstdio>

#include "Utils/ThreadNames.h"

namespace AppStart {

int ProgramEntry(int /*argc*/, char* /*argv*/[]) {
    // The start-up thread registers as "main" before any other thread exists.
    Utils::ThreadNames::GetGlobal();
    std::puts("velorin-vdi: media bridge for virtual desktops (no run mode is available in this build yet)");
    return 0;
}

}  // namespace AppStart
