#pragma once

#include <cstdint>
#include <string>

// The stamp every build carries; the build fills it in (BuildStamp.cpp.in), the defaults
// hold where it sets nothing.
struct BuildInfo {
    std::string m_productName;
    // Three dot-separated numbers.
    std::string m_version = "25.2.30";
    std::string m_brand;
    // The build job's name (CI build) or the builder's (developer build).
    std::string m_jobName;
    std::string m_buildHost;
    std::string m_gitValue1;
    std::string m_gitValue2 = "unknown";
    std::uint64_t m_buildNumber = 0;
    // The build job's run; 0 marks a developer build.
    std::uint64_t m_ciBuildNumber = 0;
    // When the build was configured: "Mmm dd yyyy hh:mm:ss", the day padded with a blank.
    std::string m_buildDateTime;
    // The build server's base address, for the link to the job; empty when unknown.
    std::string m_ciServerUrl;
};

namespace AppUtils {

// The values of this build.
BuildInfo BuildStamp();

}  // namespace AppUtils
