#pragma once

// What the endpoint side's and the diagnostic tools' run modes do first and last: the
// application set-up with their configuration file (beside the executable unless absolute;
// a missing file means every default), and at the end the network thread stopped.

#include <optional>
#include <string>

namespace AppVdi {

class EntrySetup {
public:
    // Throws AppUtils::AppSetupError (a start error: "Start-up failed: ...", exit 2).
    explicit EntrySetup(const std::wstring& configName);
    ~EntrySetup();

    EntrySetup(const EntrySetup&) = delete;
    EntrySetup& operator=(const EntrySetup&) = delete;
};

// A port text of the command line: decimal 1..65535.
std::optional<int> ParsePort(const std::string& text);

}  // namespace AppVdi
