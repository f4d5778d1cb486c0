#pragma once

namespace AppUtils {

// The program's version, three dot-separated numbers. "--version" prints it with the build
// number after it, the log's "VDI build version" line and the desktop application's
// "app_ver" show it as it is: one text, so that they never tell two versions.
inline constexpr const char* c_version = "26.1.20";

}  // namespace AppUtils
