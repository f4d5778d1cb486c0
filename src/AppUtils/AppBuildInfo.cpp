/*
 * Turns the build's stamp into the version, tag and link texts that the program shows. Both
 * AppBuildInfo constructors end in the one that parses Version() with AppVersion, so an object
 * that exists has a well-formed version. The stamp is constant and shared between copies of the
 * object.
 */
#include "AppUtils/AppBuildInfo.h"

#include <exception>
#include <vector>

#include <fmt/format.h>

#include "ESS/Assert.h"
#include "ESS/Raise.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/StringUtils.h"

namespace AppUtils {

AppBuildInfo::AppBuildInfo() : AppBuildInfo(BuildStamp()) {}

AppBuildInfo::AppBuildInfo(const BuildInfo& info) : m_info(std::make_shared<const BuildInfo>(info)) {
    std::string error;
    try {
        static_cast<void>(AppVersion(Version()));
    } catch (const ESS::BaseException& e) {
        error = Utils::WideToUtf8(e.Text());
    } catch (const std::exception& e) {
        error = e.what();
    }
    // The version comes from the build: a malformed one is a broken build, not an input.
    if (!error.empty()) ESS_HALT(Utils::Utf8ToWide(fmt::format("Can't parse app version '{}'; {}", Version(), error)));
}

std::string AppBuildInfo::Version() const { return m_info->m_version + "." + std::to_string(m_info->m_buildNumber); }

std::string AppBuildInfo::ToString(bool anonymous) const {
    return fmt::format("{} (Brand: {}) ver. {} (build {} {}; git {} {})", anonymous ? "N/A" : m_info->m_productName,
                       anonymous ? "N/A" : m_info->m_brand, Version(), BuildDateTime(), BuildTag(), m_info->m_gitValue1,
                       m_info->m_gitValue2);
}

std::string AppBuildInfo::BuildTag() const {
    if (m_info->m_ciBuildNumber != 0) {
        return fmt::format("CI:{}.{}@{}", m_info->m_jobName, m_info->m_ciBuildNumber, m_info->m_buildHost);
    }
    return fmt::format("Dev:{}@{}", m_info->m_jobName, m_info->m_buildHost);
}

std::string AppBuildInfo::BuildDateTime() const { return m_info->m_buildDateTime; }

std::string AppBuildInfo::CiJobUrl() const {
    if (m_info->m_ciBuildNumber == 0 || m_info->m_jobName.empty() || m_info->m_ciServerUrl.empty()) return {};
    std::string base = m_info->m_ciServerUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // With server "host//", job "app" and run 7 this gives "host/job/app/7/": the trailing slashes
    // were cut above so that they do not double.
    return fmt::format("{}/job/{}/{}/", base, m_info->m_jobName, m_info->m_ciBuildNumber);
}

AppVersion::AppVersion(const std::string& text) {
    std::vector<std::string> parts;
    // The bound is inclusive, and a begin at the very end only adds an empty part, which is
    // skipped. So "1..2.3.4" still gives four parts, while an empty text gives none and fails the
    // size check.
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = text.find('.', begin);
        if (end == std::string::npos) end = text.size();
        if (end > begin) parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    if (parts.size() != m_numbers.size()) ESS_THROW(ESS::Exception, L"Bad parsed size!");
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Digits only: a sign would wrap round into a huge unsigned number.
        if (parts[i].find_first_not_of("0123456789") != std::string::npos) {
            LcDetails::RaiseCastError<std::uint64_t>(ESS_LOCATION, parts[i], "not a decimal number");
        }
        // A part of digits may still exceed 64 bits; that case is left to the cast.
        m_numbers[i] = LexicalCast<std::uint64_t>(parts[i]);
    }
}

std::filesystem::path CrashReportsFolder(const std::filesystem::path& folder) { return folder / "CrashReports"; }

// Makes a fresh AppBuildInfo on each call, so the version check runs here too.
std::filesystem::path AppendBuildInfoFolder(const std::filesystem::path& folder) {
    return folder / AppBuildInfo().Version();
}

}  // namespace AppUtils
