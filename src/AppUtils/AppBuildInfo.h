#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "AppUtils/BuildInfo.h"

namespace AppUtils {

// Read access to the build's stamp and the texts crash reports show. Every construction
// checks that the version is four numbers; a build that breaks it stops the process.
class AppBuildInfo {
public:
    // This build's stamp.
    AppBuildInfo();
    // A given stamp (tests, tools that describe another build).
    explicit AppBuildInfo(const BuildInfo& info);

    const BuildInfo& Info() const { return *m_info; }

    // m_version "." m_buildNumber.
    std::string Version() const;
    // "<product> (Brand: <brand>) ver. <version> (build <date time> <tag>; git <git1> <git2>)";
    // anonymous puts "N/A" for product and brand.
    std::string ToString(bool anonymous) const;
    // "CI:<job>.<run>@<host>" or "Dev:<job>@<host>".
    std::string BuildTag() const;
    std::string BuildDateTime() const;
    // "<server>/job/<job>/<run>/"; empty for developer builds, without a job name or without
    // a known server.
    std::string CiJobUrl() const;

private:
    std::shared_ptr<const BuildInfo> m_info;
};

// A version text of exactly four dot-separated numbers (empty parts are skipped). Throws
// ESS::Exception "Bad parsed size!" or BadLexicalCast.
struct AppVersion {
    explicit AppVersion(const std::string& text);

    std::array<std::uint64_t, 4> m_numbers{};
};

// folder / "CrashReports".
std::filesystem::path CrashReportsFolder(const std::filesystem::path& folder);
// folder / Version().
std::filesystem::path AppendBuildInfoFolder(const std::filesystem::path& folder);

}  // namespace AppUtils
