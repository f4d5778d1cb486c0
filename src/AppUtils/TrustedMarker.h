#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace AppUtils {

// Marker entries switch on behaviour that shows more of the program (debug mode, full log
// levels, plain log files). Such an entry counts only when nobody but its owner, or root,
// could have put it there: the entry and its folder belong to the process's user or to
// root and give no write access to group or others. The configuration file is held to the
// same rule.

// Whether an entry exists at the path at all (a link counts as the entry itself).
bool MarkerEntryExists(const std::filesystem::path& marker);

// Why an existing marker entry cannot be trusted, or nothing when it can.
std::optional<std::string> MarkerRefusalReason(const std::filesystem::path& marker);

// The marker counts: it exists and can be trusted. A refused marker is written to the log
// with its reason.
bool TrustedMarkerExists(const std::filesystem::path& marker);

}  // namespace AppUtils
