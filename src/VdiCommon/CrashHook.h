#pragma once

namespace VdiCommon {

// The server's start-up step that installs the crash reporter (mode Internal, reports in
// the application folder's "CrashReports/<version>"), unless the configuration turns it
// off or a hook is already there. Needs the application set-up; logs on the root node.
void InstallCrashHook();

}  // namespace VdiCommon
