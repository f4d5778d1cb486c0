#pragma once

// The log-file cleaner: keeps a folder of log files within a count and a total size by
// removing the oldest files. It only removes; it never follows a link, never leaves the
// folder it was given and refuses folders that are not plainly its own (see CleanFiles).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "UtilsHL/RegEx.h"

namespace AppUtils {

using WRegEx = UtilsHL::RegEx<wchar_t>;

struct CleanFilesRule {
    // Searched recursively.
    std::filesystem::path DirPath;
    // How many of the newest files survive; 0: no count limit.
    std::uint64_t RemainFilesCnt = 0;
    // Limit on the total size of the kept files in MB of 1,048,576 bytes; 0: no size limit.
    std::uint64_t MaxFilesSizeMb = 0;
    // Only names in which it is found are candidates. A rule without one is refused.
    std::optional<WRegEx> RxFileMask;
    // Names in which it is found are never touched.
    std::optional<WRegEx> RxFileSkip;
    // Files last written less than this many seconds before the cleaning stay beyond
    // RemainFilesCnt, as long as no more than MaxRecentFilesCnt files stay by count in all
    // (a finished run's log is kept to be read, however many runs came after it); 0: none.
    // The size limit holds for them too.
    std::uint64_t KeepRecentSec = 0;
    std::uint64_t MaxRecentFilesCnt = 0;

    // "DirPath: ...\nRemainFilesCnt: ...\nMaxFilesSizeMb: ...\nRxFileMask: ...\nRxFileSkip: ..."
    // (the count "all" and the size "no limit" when 0), with "\nKeepRecent: <s> s, at most
    // <n> files" after it when recent files are kept.
    std::wstring ToString() const;
};

// Last-write time in whole seconds -> path, newest first; equal times keep their order of
// addition.
using CleanCandidates = std::multimap<std::int64_t, std::filesystem::path, std::greater<std::int64_t>>;

// Runs the rule; the number of files removed, or -1 when the rule is refused (no path, no
// folder, no file mask, or a protected folder: "/", a home folder, a system folder).
// Removal failures are logged and counted, never fatal; nothing is thrown.
int CleanFiles(const CleanFilesRule& rule);

// The same for a rule from outside the program (the configuration): it cleans only in one
// of ownFolders (the application's own folders) or below; for any other folder it is
// refused with the reason logged.
int CleanFilesWithin(const CleanFilesRule& rule, const std::vector<std::filesystem::path>& ownFolders);

// The rule of a JSON object {"path", "max_cnt", "max_size_mb", "regexp_mask", "regexp_skip"},
// or nothing (logged, unless the text is empty or no JSON). The path must be absolute.
std::optional<CleanFilesRule> CleanFilesRuleFromJson(const std::wstring& jsonText);

// Names ending in "." and ext (ext taken as an expression), case-insensitively.
WRegEx MakeRxFileMask(const std::wstring& ext);
// Names that contain one of the names (escaped); none for an empty list.
std::optional<WRegEx> MakeRxFileList(const std::vector<std::wstring>& names);
// A backslash before each of . ^ $ | ( ) [ ] { } * + ? and the backslash.
std::wstring EscapeRxText(const std::wstring& text);

// Whether the file name of path is a candidate: not skipped, and matched by the mask.
bool IsCleanCandidate(const CleanFilesRule& rule, const std::filesystem::path& path);

// The regular files below folder (sub-folders are searched, links are never followed nor
// collected) that pass the filter, with their last-write times.
CleanCandidates CollectCleanCandidates(const std::filesystem::path& folder,
                                       const std::function<bool(const std::filesystem::path&)>& filter);

struct RemoveResult {
    int m_removed = 0;
    int m_failed = 0;
};

// Files the count spares: those written at or after m_since (seconds since the epoch, as
// the candidates' times), while the count has not passed m_maxCount.
struct KeepRecent {
    std::int64_t m_since = 0;
    std::uint64_t m_maxCount = 0;  // 0: none spared
};

// Walks the candidates newest first: beyond the newest keepCount (0: no limit), unless
// recent spares them, and beyond a running total of sizeLimitBytes (0: no limit) files are
// removed. Every removal stays inside root: the path is walked below it without following
// links, and only a regular file is removed.
RemoveResult RemoveSurplusFiles(const std::filesystem::path& root, const CleanCandidates& list, std::uint64_t keepCount,
                                std::uint64_t sizeLimitBytes, const KeepRecent& recent = {});

// Why a folder may not be cleaned, or nothing. dir is canonical.
std::optional<std::string> ProtectedFolderReason(const std::filesystem::path& dir);

}  // namespace AppUtils
