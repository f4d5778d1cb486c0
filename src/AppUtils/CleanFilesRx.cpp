// The cleaner's expressions: masks from extensions and name lists, escaping, the filter.
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "AppUtils/CleanFiles.h"
#include "Utils/FileSystem.h"

namespace AppUtils {

namespace {

const UtilsHL::RegExFlags c_rxFlags = boost::regex_constants::perl | boost::regex_constants::icase;

// A search that the library gives up on (too complex) counts as found for the skip
// expression and as not found for the mask: either way the file is left alone.
bool Found(const WRegEx& rx, const std::wstring& name, bool onError) {
    try {
        return boost::regex_search(name, rx);
    } catch (const std::runtime_error&) {
        return onError;
    }
}

}  // namespace

std::wstring CleanFilesRule::ToString() const {
    std::wstring text =
        fmt::format(L"DirPath: {}\nRemainFilesCnt: {}\nMaxFilesSizeMb: {}\nRxFileMask: {}\nRxFileSkip: {}",
                    Utils::FsPathToWide(DirPath), RemainFilesCnt == 0 ? L"all" : std::to_wstring(RemainFilesCnt),
                    MaxFilesSizeMb == 0 ? L"no limit" : std::to_wstring(MaxFilesSizeMb),
                    RxFileMask ? RxFileMask->str() : std::wstring(), RxFileSkip ? RxFileSkip->str() : std::wstring());
    if (KeepRecentSec != 0)
        text += fmt::format(L"\nKeepRecent: {} s, at most {} files", KeepRecentSec, MaxRecentFilesCnt);
    return text;
}

WRegEx MakeRxFileMask(const std::wstring& ext) { return UtilsHL::CreateRegEx(L".+\\." + ext + L"$", c_rxFlags); }

std::optional<WRegEx> MakeRxFileList(const std::vector<std::wstring>& names) {
    if (names.empty()) return std::nullopt;
    std::wstring pattern;
    for (const std::wstring& name : names) {
        if (!pattern.empty()) pattern += L"|";
        pattern += EscapeRxText(name);
    }
    return UtilsHL::CreateRegEx(pattern, c_rxFlags);
}

std::wstring EscapeRxText(const std::wstring& text) {
    static const WRegEx special = UtilsHL::CreateRegEx(L"[.^$|()\\[\\]{}*+?\\\\]");
    // A backslash, then the whole match.
    return boost::regex_replace(text, special, L"\\\\$&", boost::match_default | boost::format_perl);
}

bool IsCleanCandidate(const CleanFilesRule& rule, const std::filesystem::path& path) {
    const std::wstring name = Utils::FsPathToWide(path.filename());
    if (rule.RxFileSkip && Found(*rule.RxFileSkip, name, true)) return false;
    if (!rule.RxFileMask) return true;
    return Found(*rule.RxFileMask, name, false);
}

}  // namespace AppUtils
