#pragma once

// The steps of the log set-up that edit the log root's directions. They run inside
// ObLogV2::LogRoot::ChangeDirections, under the root's lock, on the copy being changed.

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ObLogV2/ObLogDirectionsV2.h"
#include "ObLogV2/ObLogRecordV2.h"
#include "ObLogV2/Output/LogFileOutputV2.h"

namespace AppUtils {

// The id of the default configuration's temporary log file.
inline constexpr const char* c_tmpFileDirection = "tmp-file";

void AddCoutDirection(ObLogV2::LogDirections& dirs);
// Adds "file" (column lines) with a new log file in the folder and gives its path; a file
// that cannot be made is written to the early debug log and gives an empty path.
// openFile: show a plain file in the desktop viewer.
std::filesystem::path AddFileDirectionSafe(ObLogV2::LogDirections& dirs, const std::filesystem::path& folder,
                                           bool enciphered, bool openFile);
// The two halves of AddFileDirectionSafe, for a file made before the root's lock is taken:
// a file that cannot be made fails with an exception whose hooks log, and they must not
// run under the root's lock (another thread's hook may hold the exception lock and wait for
// the root's). An empty result (no device) when the file cannot be made, as above.
// error, when given, receives why the file could not be made; placeFailure Quiet: a folder
// that cannot be made writes no stop notice (the caller tells where the log goes instead).
ObLogV2::FileOutputResult MakeFileOutputSafe(const std::filesystem::path& folder, bool enciphered, bool openFile,
                                             std::string* error = nullptr,
                                             ObLogV2::PlaceFailure placeFailure = ObLogV2::PlaceFailure::Notice);
// Adds "file" with the output made before; nothing when it is empty.
void AddFileDirection(ObLogV2::LogDirections& dirs, const ObLogV2::FileOutputResult& file);
// The UDP output for "<address>[;off]" (";off": made switched off); null when this build
// has none. Made outside the root's lock: the output starts a thread of its own, which
// may be logging. A target it refuses is logged.
std::shared_ptr<ObLogV2::IOutputDevice> MakeUdpOutput(const std::string& text, bool anyTarget);
// Makes the UDP output for "<address>"; *refusal says why it refuses the target, if it does.
using UdpOutputMaker = std::shared_ptr<ObLogV2::IOutputDevice> (*)(const std::string& address, bool anyTarget,
                                                                   bool enabled, std::string* refusal);
// The output needs a socket, which sits above this layer: its component registers the
// maker at start-up (static initialisation).
void SetUdpOutputMaker(UdpOutputMaker maker);
// Adds "udp" with the output.
void AddUdpDirection(ObLogV2::LogDirections& dirs, const std::shared_ptr<ObLogV2::IOutputDevice>& device);
// The first direction that writes a log file, or null.
const ObLogV2::LogDirections::Direction* FindFileDirection(const ObLogV2::LogDirections& dirs);
bool RemoveDirection(ObLogV2::LogDirections& dirs, const std::string& id);

// Takes over what the default configuration collected: made from the directions before
// they are replaced, finished after the change (the records then reach the new ones).
class DefaultConfigMove {
public:
    explicit DefaultConfigMove(const ObLogV2::LogDirections& dirs);
    // Removes the temporary file, writes the records with "_" before their node paths
    // between two "---" lines, and logs the diagnostics.
    void Finish();

    const std::filesystem::path& TempFile() const { return m_tempFile; }
    std::size_t RecordCount() const { return m_records.size(); }

private:
    std::filesystem::path m_tempFile;
    std::deque<ObLogV2::LogRecord> m_records;
    std::vector<std::wstring> m_diagnostics;
};

// Removes the "udp" direction when destroyed.
class UdpDirectionShutdown final : public Utils::IVirtualDestroy {
public:
    ~UdpDirectionShutdown() override;
};

}  // namespace AppUtils
