#pragma once

#include <filesystem>
#include <string>

#include "Utils/NotificationHandle.h"

namespace Platform {
struct ExitInformation;
}

namespace AppUtils {

// In debug mode keeps the reason of the last fatal stop in a file next to the executable
// (UTF-8 with a byte-order mark, one time-stamped line), so that it survives the console.
// Outside debug mode it does nothing. Subscribed for as long as the object lives.
class LogAbnormalExit {
public:
    explicit LogAbnormalExit(const std::string& fileName);
    LogAbnormalExit(const LogAbnormalExit&) = delete;
    LogAbnormalExit& operator=(const LogAbnormalExit&) = delete;

    // Writes the record; a file that cannot be written gives a line on standard error.
    // Nothing leaves it.
    void OnExit(const Platform::ExitInformation& info) const;

    const std::filesystem::path& RecordPath() const { return m_recordPath; }

private:
    std::filesystem::path m_recordPath;
    Utils::NotificationHandle m_subscription;
};

}  // namespace AppUtils
