#pragma once

// What the TCP echo check does first and last: the application set-up with its
// configuration file (beside the executable unless absolute; a missing file means every
// default) and, in debug mode, the reason of a fatal stop kept in "last_abnormal_exit.txt"
// beside the executable; at the end the network thread stopped. The run modes that read
// their configuration make a VelorinVdi::Common::ServerEntryObj instead.

#include <memory>
#include <optional>
#include <string>

namespace AppUtils {
class LogAbnormalExit;
}

namespace AppVdi {

class EntrySetup {
public:
    // Throws AppUtils::AppSetupError (a start error: "Start-up failed: ...", exit 2).
    explicit EntrySetup(const std::wstring& configName);
    ~EntrySetup();

    EntrySetup(const EntrySetup&) = delete;
    EntrySetup& operator=(const EntrySetup&) = delete;

private:
    std::unique_ptr<AppUtils::LogAbnormalExit> m_abnormalExit;
};

// A port text of the command line: decimal 1..65535.
std::optional<int> ParsePort(const std::string& text);

}  // namespace AppVdi
