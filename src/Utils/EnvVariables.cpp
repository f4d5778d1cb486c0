#include "Utils/EnvVariables.h"

#include <set>
#include <system_error>

#include "ESS/Assert.h"
#include "Utils/StringUtils.h"

extern char** environ;

namespace Utils {

namespace {

// Folders ordered by their UTF-16 code units, as the search path's owners compare them. The
// folders are kept as bytes (a path need not be UTF-8); a byte outside UTF-8 counts as the
// character of its value, and names that read alike are told apart by their bytes.
struct Utf16Less {
    bool operator()(const std::string& a, const std::string& b) const {
        const std::u16string unitsA = WideToUtf16(CharToWide(a));
        const std::u16string unitsB = WideToUtf16(CharToWide(b));
        return unitsA != unitsB ? unitsA < unitsB : a < b;
    }
};

// The folder part of a path: without its last component and without trailing separators.
std::string FolderOf(const std::filesystem::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) return {};
    text.resize(slash == 0 ? 1 : slash);
    return text;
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

    std::set<std::string, Utf16Less> folders;
    for (const std::filesystem::path& path : launchPaths) {
        std::error_code ec;
        std::filesystem::path canonical = std::filesystem::canonical(path, ec);
        const std::string folder = FolderOf(ec ? path : canonical);
        // An empty entry would make the search path look in the current folder.
        if (!folder.empty()) folders.insert(folder);
    }

    // The value is split on its bytes: whatever it holds, each entry stays as it is.
    const std::string sep = WideToAnsi(std::wstring(1, separator));
    ESS_ASSERT(sep.size() == 1);
    for (std::size_t pos = 0; pos <= current.size();) {
        std::size_t end = current.find(sep, pos);
        if (end == std::string::npos) end = current.size();
        folders.erase(current.substr(pos, end - pos));
        pos = end + 1;
    }
    if (folders.empty()) return env;

    const bool endsWithSeparator = current.back() == sep.front();
    std::string ldPath = current;
    for (const std::string& folder : folders) ldPath += endsWithSeparator ? folder + sep : sep + folder;
    EnvVariables res = env;
    ESS_ASSERT(res.Replace({ varName, ldPath }));
    return res;
}

}  // namespace Utils
