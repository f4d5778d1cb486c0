#pragma once

// The default log configuration writes into a file in the temporary folder until the log
// set-up takes its records over and removes it. A run that cannot start has told the user
// why on the console before that point, and every such start would leave one more file.

#include <filesystem>

namespace AppUtils {

// Takes the default configuration's temporary log file out of the log root and deletes it;
// nothing when the log set-up has already done so. Gives the deleted file's path, or an
// empty one.
std::filesystem::path RemoveUnusedTempLogFile();

}  // namespace AppUtils
