/*
 * Loads the configuration file and fills the program's own options and the registered sections
 * from it. The constructor works in a fixed order: own options with their defaults, the parsed
 * file, the registry's lookup, the section items, and last ApplyFile, which converts the values. A
 * file that is refused, unreadable or malformed, or a value that does not convert, ends in an
 * AppConfigError; unknown keys only leave a record.
 */
#include "AppUtils/AppConfig.h"

#include <algorithm>
#include <sstream>
#include <system_error>

#include "AppUtils/CfgExtensions.h"
#include "AppUtils/CfgValueText.h"
#include "AppUtils/TrustedMarker.h"
#include "ESS/Raise.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/ExeName.h"
#include "Utils/FileSystem.h"
#include "Utils/IniFile.h"
#include "Utils/StdIniFile.h"
#include "Utils/StringList.h"
#include "Utils/StringUtils.h"

namespace AppUtils {

namespace {

// A configuration is a few kilobytes; anything far larger is not one, and reading it
// whole would only cost memory.
constexpr std::uintmax_t c_maxConfigFileSize = 16 * 1024 * 1024;

std::string PathText(const std::filesystem::path& path) { return path.string(); }

[[noreturn]] void ThrowConfigError(const std::string& text) {
    ESS::Throw<AppConfigError>(ESS_LOCATION, Utils::Utf8ToWide(text));
}

std::string FilePrefix(const std::filesystem::path& path) { return "Configuration file '" + PathText(path) + "'"; }

std::unique_ptr<Utils::IniFile> ParseLines(const Utils::StringList& lines, const std::filesystem::path& path) {
    try {
        return std::make_unique<Utils::StdIniFile>(lines);
    } catch (const Utils::IniFileParseError& e) {
        const Utils::IniFileParseError::Place* place = e.GetPlace();
        if (place != nullptr && place->m_line >= 0) {
            ThrowConfigError(FilePrefix(path) + ", line " + std::to_string(place->m_line + 1) + ": " +
                             place->m_message);
        }
        ThrowConfigError(FilePrefix(path) + ": " + Utils::WideToUtf8(e.Text()));
    }
}

// Looks in the file's first section only. An empty result means no file, no section or no such
// key; a key that is present with an empty value still gives a value, the empty text.
std::optional<std::string> RawValueOf(const Utils::IniFile* pFile, const std::string& key) {
    if (pFile == nullptr || pFile->SectionsCount() == 0) return std::nullopt;
    const Utils::IniFileItem* pItem = (*pFile)[0].FindItem(key);
    if (pItem == nullptr) return std::nullopt;
    return pItem->Value();
}

}  // namespace

std::filesystem::path ConfigFilePath(const AppConfigParams& params) {
    if (!params.m_fileName.empty()) return Utils::ToFsPath(Utils::PathRelativeToExe(params.m_fileName));
    return Utils::ToFsPath(params.m_defaultDir) / "config.ini";
}

// A null result means there is no file and the defaults stand; callers must expect it. Everything
// else that goes wrong here throws.
std::unique_ptr<Utils::IniFile> CreateIniFile(const AppConfigParams& params, const std::filesystem::path& path) {
    // The file steers what the program does (it can have files deleted): it counts only when
    // nobody but its owner, or root, could have put it there, as the debug markers.
    if (MarkerEntryExists(path)) {
        // A refused file stops the load with an error instead of being treated as absent, so the
        // program does not quietly run on defaults.
        if (const std::optional<std::string> reason = MarkerRefusalReason(path)) {
            ThrowConfigError(FilePrefix(path) + " is not trusted: " + *reason);
        }
    }
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        // m_mustExist counts only together with a file name given by the caller. A missing
        // config.ini in the default folder is an ordinary case.
        if (params.m_mustExist && !params.m_fileName.empty()) {
            // The status can say "not found" with no error code set; without this the message
            // would end in the text for success.
            if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
            ThrowConfigError("Failed to load custom config: " + PathText(path) + " (" + ec.message() + ")");
        }
        return nullptr;
    }
    // Only a regular file has a meaningful size. When the size cannot be read the check is passed
    // over, and the load below reports the trouble. A file of exactly 16777216 bytes is still
    // accepted.
    if (std::filesystem::is_regular_file(status)) {
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (!ec && size > c_maxConfigFileSize) {
            ThrowConfigError(FilePrefix(path) + " is too large: " + std::to_string(size) + " bytes");
        }
    }
    Utils::StringList lines;
    try {
        lines.LoadFromFile(path);
    } catch (const Utils::IStoragable::IoError& e) {
        ThrowConfigError(FilePrefix(path) + " can't be read: " + Utils::WideToUtf8(e.Text()));
    }
    return ParseLines(lines, path);
}

// Parses text already in memory, without the file checks of CreateIniFile. The name serves only
// for error messages.
std::unique_ptr<Utils::IniFile> ParseConfigText(const std::string& text, const std::filesystem::path& name) {
    Utils::StringList lines;
    std::istringstream stream(text);
    lines.Load(stream);
    return ParseLines(lines, name);
}

// Sorting a copy of the names brings equal ones together and leaves the items in their order:
// "m_a", "m_b", "m_a" becomes "m_a", "m_a", "m_b", and the neighbours match.
bool AllNamesAreUnique(const std::vector<AppConfigItem>& items) {
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const AppConfigItem& item : items) names.push_back(item.m_memberName);
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

AppConfig::AppConfig(const AppConfigParams& params) : AppConfig(params, CfgExtensions::Instance()) {}

AppConfig::AppConfig(const AppConfigParams& params, CfgExtensions& registry) {
    // The defaults are set before the file is touched, so these options hold a value even without
    // a file.
    AddOption(m_threadStackCaptureMode, "m_threadStackCaptureMode", std::string("PerThreadControl"),
              "AppUtils::ThreadStackCaptureMode");
    AddOption(m_doCrashJSON, "m_doCrashJSON", std::wstring(),
              "JSON in format {\"time_ms\": 5000, \"thread_name\": \"\", \"crash_type\": \"Assert\"}");
    AddOption(m_fullCrashDump, "m_fullCrashDump", false, std::string());
    AddOption(m_allowMultipleInstances, "m_allowMultipleInstances", false, std::string());

    m_filePath = ConfigFilePath(params);
    m_iniFile = CreateIniFile(params, m_filePath);

    // The lookup holds the parsed file itself, not this object: the sections may ask it
    // for as long as the process lives.
    registry.Init([file = m_iniFile](const std::string& key) { return RawValueOf(file.get(), key); });

    std::vector<AppConfigItem> sectionItems = registry.GetItems();
    // Must come before ApplyFile, which fills only what m_options lists and would report the
    // sections' keys as unused.
    m_options.insert(m_options.end(), sectionItems.begin(), sectionItems.end());
    // Keys are derived from member names, so two equal names would share a key and one line of the
    // file would set both.
    ESS_ASSERT(AllNamesAreUnique(m_options));

    ApplyFile(registry);
}

AppConfig::~AppConfig() = default;

template <class T>
void AppConfig::AddOption(Option<T>& option, const std::string& memberName, const T& defaultValue,
                          const std::string& description) {
    // The option and both functions of its item share this one value. Copies of the item therefore
    // still read and write what the option shows, and the functions do not depend on the AppConfig
    // object.
    option.m_value = std::make_shared<T>(defaultValue);
    std::shared_ptr<T> value = option.m_value;
    AppConfigItem item;
    item.m_memberName = memberName;
    item.m_key = CfgKeyFromMemberName(memberName);
    item.m_description = description;
    item.m_toText = [value] { return CfgValueText::ToText(*value, CfgValueText::TextForm::Quoted); };
    // The conversion comes first: when it throws, the old value stays.
    item.m_fromText = [value](const std::string& text) { *value = CfgValueText::FromText<T>(text); };
    m_options.push_back(std::move(item));
}

// Goes over the file twice: first from options to keys, to set values, then from keys to options,
// to find what nobody took. A value that does not convert throws in the first pass, so the second
// is not reached.
void AppConfig::ApplyFile(const CfgExtensions& registry) {
    if (m_iniFile == nullptr) return;
    const Utils::IniFileSection& section = (*m_iniFile)[0];
    for (const AppConfigItem& option : m_options) {
        const Utils::IniFileItem* pItem = section.FindItem(option.m_key);
        if (pItem == nullptr) continue;
        try {
            option.m_fromText(pItem->Value());
        } catch (const ESS::Exception& e) {
            ThrowConfigError(FilePrefix(m_filePath) + ", line " + std::to_string(pItem->LineNumber() + 1) + ", key '" +
                             option.m_key + "': " + Utils::WideToUtf8(e.Text()));
        }
    }
    for (std::size_t i = 0; i < section.ItemsCount(); ++i) {
        const Utils::IniFileItem& item = section[i];
        // Only the name is compared, so a key repeated in the file counts as used each time.
        const bool used = std::any_of(m_options.begin(), m_options.end(),
                                      [&](const AppConfigItem& option) { return option.m_key == item.Name(); });
        if (used) continue;
        // Recorded for all three cases below, though a raw key gives only an Info line in the log
        // and no warning.
        m_unusedKeys.push_back({item.Name(), item.LineNumber() + 1});
        const std::string place = FilePrefix(m_filePath) + ", line " + std::to_string(item.LineNumber() + 1);
        // Tested before the registry is asked, so that a malformed line is not reported as an
        // unknown key.
        if (!item.IsAssignment() || item.Name().empty()) {
            m_warnings.push_back(place + ": not a 'key = value' line, skipped: '" + item.Text() + "'");
        } else if (!registry.IsRawKey(item.Name())) {
            m_warnings.push_back(place + ": unknown key '" + item.Name() + "', skipped: '" + item.Text() + "'");
        } else {
            ObLog::Root().Add(ObLogV2::TagInfo(), "{}: the key '{}' is no option; it is only read as a raw value",
                              place, item.Name());
        }
    }
}

// Gives the text from the file, not the option's converted value; an option left at its default
// gives nothing here.
std::optional<std::string> AppConfig::GetRawValue(const std::string& key) const {
    return RawValueOf(m_iniFile.get(), key);
}

}  // namespace AppUtils
