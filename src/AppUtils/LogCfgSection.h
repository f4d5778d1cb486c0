#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "AppUtils/AppCfgExternSect.h"
#include "ObLogV2/Output/LogFileKey.h"

namespace AppUtils {

// The configuration of the log set-up (keys are the member names without "m_", first
// letter in upper case).
struct LogCfgSection {
    static constexpr const char* c_cfgSectName = "struct AppUtils::LogCfgSection";
    static constexpr CfgSectOrder c_cfgSectOrder = CfgSectOrder::LogSetup;

    // Level options ("R=4; R.Test.Inner = 3"); empty: the profile's, else "R = 3".
    std::string m_logNodes;
    bool m_logToCout = false;
    // "<host>:<port>", optionally followed by ";off" to start disabled; empty: no UDP.
    std::string m_logToUdp;
    bool m_logToFileEnabled = true;
    // Relative to the application folder unless absolute; empty: the profile's folder.
    std::wstring m_logToFilePath;
    // Open each new plain log file with the desktop's viewer (never as root).
    bool m_logFileOpen = false;
    // Stored, read by nothing.
    bool m_logUnitTests = false;
    std::int32_t m_maxLogsFiles = 0;
    std::int32_t m_maxLogsSizeMb = 0;
    std::int32_t m_minDiskSpaceToLogMb = 0;
    std::string m_logObDataRecTrimm = "700/100";
    std::string m_logPlaRespTrimm = "2000/2000";
    std::string m_logObLogTrimm = "8800/200";
    // The key of the enciphered log file's keystream (decimal).
    std::uint32_t m_logFileKey = ObLogV2::c_defaultLogFileKey;

    static auto CfgMembers() {
        return std::make_tuple(
            APP_CFG_MEMBER(LogCfgSection, m_logNodes), APP_CFG_MEMBER(LogCfgSection, m_logToCout),
            APP_CFG_MEMBER(LogCfgSection, m_logToUdp), APP_CFG_MEMBER(LogCfgSection, m_logToFileEnabled),
            APP_CFG_MEMBER(LogCfgSection, m_logToFilePath), APP_CFG_MEMBER(LogCfgSection, m_logFileOpen),
            APP_CFG_MEMBER(LogCfgSection, m_logUnitTests), APP_CFG_MEMBER(LogCfgSection, m_maxLogsFiles),
            APP_CFG_MEMBER(LogCfgSection, m_maxLogsSizeMb), APP_CFG_MEMBER(LogCfgSection, m_minDiskSpaceToLogMb),
            APP_CFG_MEMBER(LogCfgSection, m_logObDataRecTrimm), APP_CFG_MEMBER(LogCfgSection, m_logPlaRespTrimm),
            APP_CFG_MEMBER(LogCfgSection, m_logObLogTrimm), APP_CFG_MEMBER(LogCfgSection, m_logFileKey));
    }
};

// The process's section, filled when the configuration is built.
const CfgExtSect<LogCfgSection>& LogCfg();

}  // namespace AppUtils
