#include "Utils/EnvVariables.h"

#include <set>
#include <system_error>

#include "ESS/Assert.h"
#include "Utils/StringUtils.h"

extern char** environ;

namespace Utils {

namespace {

// Folders ordered by their UTF-16 code units, as the search path's owners compare them.
struct Utf16Less {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return WideToUtf16(a) < WideToUtf16(b); }
};

// The folder part of a path: without its last component and without trailing separators.
std::wstring FolderOf(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) return {};
    text.resize(slash == 0 ? 1 : slash);
    return AnsiToWide(text);
}

}  // namespace

EnvVariables EnvVariables::Current() {
    std::vector<std::string> texts;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) texts.emplace_back(*e);
    return FromTexts(texts);
}

EnvVariables EnvVariables::FromTexts(const std::vector<std::string>& texts) {
    std::vector<Entry> entries;
    entries.reserve(texts.size());
    for (const std::string& text : texts) {
        const std::size_t eq = text.find('=');
        if (eq == std::string::npos) {
            entries.emplace_back(text, std::string());
        } else {
            entries.emplace_back(text.substr(0, eq), text.substr(eq + 1));
        }
    }
    return EnvVariables(std::move(entries));
}

std::string EnvVariables::Get(const std::string& name) const {
    for (const Entry& e : m_entries) {
        if (e.first == name) return e.second;
    }
    return {};
}

bool EnvVariables::Replace(const Entry& entry) {
    for (Entry& e : m_entries) {
        if (e.first == entry.first) {
            e.second = entry.second;
            return true;
        }
    }
    return false;
}

EnvVariables UpdateEnvByLaunchPath(const std::string& varName, const std::vector<std::filesystem::path>& launchPaths,
                                   const EnvVariables& env) {
    return details::UpdateEnvByLaunchPath(varName, launchPaths, env, L':');
}

EnvVariables details::UpdateEnvByLaunchPath(const std::string& varName, const std::vector<std::filesystem::path>& launchPaths,
                                            const EnvVariables& env, wchar_t separator) {
    const std::string current = env.Get(varName);
    if (current.empty()) return env;

    std::set<std::wstring, Utf16Less> folders;
    for (const std::filesystem::path& path : launchPaths) {
        std::error_code ec;
        std::filesystem::path canonical = std::filesystem::canonical(path, ec);
        const std::wstring folder = FolderOf(ec ? path : canonical);
        // An empty entry would make the search path look in the current folder.
        if (!folder.empty()) folders.insert(folder);
    }

    const std::wstring value = AnsiToWide(current);
    for (std::size_t pos = 0; pos <= value.size();) {
        std::size_t end = value.find(separator, pos);
        if (end == std::wstring::npos) end = value.size();
        folders.erase(value.substr(pos, end - pos));
        pos = end + 1;
    }
    if (folders.empty()) return env;

    const bool endsWithSeparator = value.back() == separator;
    std::string ldPath = current;
    const std::string sep = WideToAnsi(std::wstring(1, separator));
    for (const std::wstring& folder : folders) {
        ldPath += endsWithSeparator ? WideToAnsi(folder) + sep : sep + WideToAnsi(folder);
    }
    EnvVariables res = env;
    ESS_ASSERT(res.Replace({ varName, ldPath }));
    return res;
}

}  // namespace Utils
