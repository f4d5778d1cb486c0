#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppUtils/AppConfigItem.h"
#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "Utils/IniFile.h"

namespace AppUtils {

class CfgExtensions;

struct AppConfigParams {
    // A relative path is taken from the executable's folder.
    std::wstring m_fileName;
    // Receives "config.ini" when m_fileName is empty.
    std::wstring m_defaultDir;
    // With m_fileName set, a missing file is an error.
    bool m_mustExist = false;
};

// A configuration the program cannot run with: a file someone else could have written (see
// TrustedMarker.h), an unreadable file, a line the parser refuses, a duplicate key or a
// value its option cannot take. The text names the file and, where there is one, the line
// and the key; the set-up shows it and exits non-zero.
class AppConfigError : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

// The process's view of its configuration file: the file's keys applied to the own options
// and to every registered configuration section, and raw lookups of any key. All keys live
// in the file's one, unnamed section and match exactly. One per process.
class AppConfig {
public:
    template <class T>
    class Option {
    public:
        const T& Value() const {
            ESS_ASSERT(m_value && "Option value is empty");
            return *m_value;
        }

        // Shared with the converters of the option's item.
        std::shared_ptr<T> m_value;
    };

    // A key of the file that no option and no section member names: not applied, but
    // readable through GetRawValue.
    struct UnusedKey {
        std::string m_key;
        // 1-based.
        int m_line = 0;
    };

    // Loads, gathers the sections' items from the process-wide registry and applies the
    // file. Throws AppConfigError.
    explicit AppConfig(const AppConfigParams& params);
    // The same on a registry of the caller's.
    AppConfig(const AppConfigParams& params, CfgExtensions& registry);
    ~AppConfig();
    AppConfig(const AppConfig&) = delete;
    AppConfig& operator=(const AppConfig&) = delete;

    // The value text of the key, exact match; empty without a file or without the key.
    std::optional<std::string> GetRawValue(const std::string& key) const;

    // The path that was looked at.
    const std::filesystem::path& FilePath() const { return m_filePath; }
    bool FileLoaded() const { return m_iniFile != nullptr; }
    const std::vector<UnusedKey>& UnusedKeys() const { return m_unusedKeys; }
    // What the program skipped as a likely mistake, one text each, naming the file, the
    // line and its text: a line that is not "key = value" and a key that no option, no
    // section and no raw reader (CfgExtensions::RegisterRawKey) knows. The set-up shows
    // them on the console.
    const std::vector<std::string>& Warnings() const { return m_warnings; }
    const std::vector<AppConfigItem>& Items() const { return m_options; }

private:
    // Shared with the raw lookup that the section registry keeps.
    std::shared_ptr<const Utils::IniFile> m_iniFile;
    std::vector<AppConfigItem> m_options;

public:
    Option<std::string> m_threadStackCaptureMode;
    Option<std::wstring> m_doCrashJSON;
    Option<bool> m_fullCrashDump;
    Option<bool> m_allowMultipleInstances;

private:
    template <class T>
    void AddOption(Option<T>& option, const std::string& memberName, const T& defaultValue,
                   const std::string& description);
    void ApplyFile(const CfgExtensions& registry);

    std::filesystem::path m_filePath;
    std::vector<UnusedKey> m_unusedKeys;
    std::vector<std::string> m_warnings;
};

// The path of the configuration file for the parameters: m_fileName from the executable's
// folder, or "config.ini" in m_defaultDir.
std::filesystem::path ConfigFilePath(const AppConfigParams& params);

// The parsed file, or null when there is none (and none is required). Throws AppConfigError.
std::unique_ptr<Utils::IniFile> CreateIniFile(const AppConfigParams& params, const std::filesystem::path& path);

// The same on a text in memory (what a file holds); name is used in messages.
std::unique_ptr<Utils::IniFile> ParseConfigText(const std::string& text, const std::filesystem::path& name);

// True when no two items have the same member name.
bool AllNamesAreUnique(const std::vector<AppConfigItem>& items);

}  // namespace AppUtils
