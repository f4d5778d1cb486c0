// A cleaning rule written as JSON in the configuration.
#include <exception>

#include "AppUtils/CleanFiles.h"
#include "ESS/Raise.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/FileSystem.h"
#include "Utils/JsonNode.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/StringUtils.h"

namespace AppUtils {

namespace {

const UtilsHL::RegExFlags c_rxFlags = boost::regex_constants::perl | boost::regex_constants::icase;

// A rule the JSON describes badly; reported, never passed on.
class BadRule : public ESS::Exception, public ESS::INoStackTrace {
public:
    using ESS::Exception::Exception;
};

[[noreturn]] void Refuse(const std::string& reason) { ESS::Throw<BadRule>(ESS_LOCATION, reason); }

std::uint64_t NumberOf(const Utils::JsonNode& root, const wchar_t* key) {
    const Utils::JsonNode::NodePtr node = root.FindByPath(key);
    if (!node) return 0;
    std::string text;
    try {
        text = Utils::WideToUtf8(node->ValueToString());
    } catch (const Utils::JsonNode::Error&) {
    }
    // Whole non-negative numbers only: a negative one must not wrap round into a huge limit.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        Refuse("\"" + Utils::WideToUtf8(key) + "\" is not a whole non-negative number");
    }
    const std::optional<std::uint64_t> value = LexicalCastOpt<std::uint64_t>(text);
    if (!value) Refuse("\"" + Utils::WideToUtf8(key) + "\" is out of range");
    return *value;
}

std::optional<WRegEx> RegExOf(const Utils::JsonNode& root, const wchar_t* key) {
    const Utils::JsonNode::NodePtr node = root.FindByPath(key);
    if (!node) return std::nullopt;
    std::wstring text;
    try {
        text = node->ValueToString();
    } catch (const Utils::JsonNode::Error&) {
        Refuse("\"" + Utils::WideToUtf8(key) + "\" is not a text");
    }
    if (text.empty()) return std::nullopt;
    // Written by a user: a bad expression is a refused rule, not a programming error.
    try {
        return WRegEx(text, c_rxFlags);
    } catch (const boost::regex_error& e) {
        Refuse("\"" + Utils::WideToUtf8(key) + "\" is no valid expression: " + e.what());
    }
}

}  // namespace

std::optional<CleanFilesRule> CleanFilesRuleFromJson(const std::wstring& jsonText) {
    if (jsonText.empty() || !Utils::JsonNode::IsValidJson(jsonText)) return std::nullopt;
    const ObLogV2::Log& log = ObLog::Root();
    try {
        const Utils::JsonNode root(jsonText);
        const Utils::JsonNode::NodePtr path = root.FindByPath(L"path");
        if (!path) {
            log.Add(ObLogV2::TagWarning(), L"There is no path in JSON: {}", jsonText);
            return std::nullopt;
        }
        CleanFilesRule rule;
        try {
            rule.DirPath = Utils::ToFsPath(path->ValueToString());
        } catch (const Utils::JsonNode::Error&) {
            Refuse("\"path\" is not a text");
        }
        // A relative path would depend on the working folder of whoever runs the program.
        if (!rule.DirPath.is_absolute()) Refuse("\"path\" is not absolute");
        rule.RemainFilesCnt = NumberOf(root, L"max_cnt");
        rule.MaxFilesSizeMb = NumberOf(root, L"max_size_mb");
        rule.RxFileMask = RegExOf(root, L"regexp_mask");
        rule.RxFileSkip = RegExOf(root, L"regexp_skip");
        return rule;
    } catch (const BadRule& bad) {
        log.Add(ObLogV2::TagWarning(), L"Bad cleaning rule in JSON ({}): {}", bad.Text(), jsonText);
    } catch (const Utils::JsonNode::Error& e) {
        log.Add(ObLogV2::TagWarning(), L"Bad cleaning rule in JSON ({}): {}", e.Text(), jsonText);
    }
    return std::nullopt;
}

}  // namespace AppUtils
