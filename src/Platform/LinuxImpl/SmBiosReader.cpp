#include "Platform/LinuxImpl/SmBiosReader.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>

#include "ESS/Raise.h"
#include "Platform/LinuxImpl/ProcFiles.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/FmtCout.h"
#include "Utils/StringUtils.h"

namespace Win32 {

namespace {

// An attribute file holds one line; the kernel adds the line end.
std::optional<std::string> ReadAttribute(const std::filesystem::path& file) {
    std::optional<std::string> text = details::ReadWholeFile(file.string());
    if (text && !text->empty() && text->back() == '\n') text->pop_back();
    return text;
}

std::optional<SystemInfo> FromAttributes(const std::filesystem::path& folder) {
    const std::optional<std::string> vendor = ReadAttribute(folder / "sys_vendor");
    const std::optional<std::string> product = ReadAttribute(folder / "product_name");
    if (!vendor && !product) return std::nullopt;
    SystemInfo info;
    info.m_manufacturer = vendor.value_or("");
    info.m_product = product.value_or("");
    info.m_version = ReadAttribute(folder / "product_version").value_or("");
    info.m_serial = ReadAttribute(folder / "product_serial").value_or("");
    return info;
}

// The information; nothing, with why set, when neither source can be read (no exception:
// every user process asks at its start, on hosts where that is the rule, and an exception's
// stack trace costs a read of the program's symbols). A broken table throws.
std::optional<SystemInfo> ReadSystemInfo(const SmBiosSources& sources, std::string& why) {
    const std::optional<std::string> table = details::ReadWholeFile(sources.m_table.string());
    if (!table) {
        const int error = errno;
        if (std::optional<SystemInfo> info = FromAttributes(sources.m_idFolder)) return info;
        why = fmt::format("get size failed, error #{}: {} is not readable ({}) and {} holds no system information",
                          error, sources.m_table.string(), std::strerror(error), sources.m_idFolder.string());
        return std::nullopt;
    }
    if (table->size() > std::numeric_limits<std::uint32_t>::max()) ESS_THROW(ESS::Exception, "get data failed");
    return SmBios::ParseSystemInfo(SmBios::MakeHeader(static_cast<std::uint32_t>(table->size())) + *table);
}

}  // namespace

SystemInfo GetSystemInfoImpl(const SmBiosSources& sources) {
    std::string why;
    std::optional<SystemInfo> info = ReadSystemInfo(sources, why);
    if (!info) ESS_THROW(ESS::Exception, why);
    return *info;
}

std::optional<SystemInfo> GetSystemInfo(const SmBiosSources& sources) {
    try {
        std::string why;
        return ReadSystemInfo(sources, why);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

SmBiosReport MakeSmBiosReport(const SmBiosSources& sources) {
    try {
        return {"SMBIOS info: " + FormatSystemInfo(GetSystemInfoImpl(sources)), true};
    } catch (const std::exception& e) {
        // The reason alone: the exception hook has logged the whole exception, stack included.
        return {"SMBIOS info: " + Utils::WideToAnsi(Utils::ExceptionInfo(e).m_messageText), false};
    }
}

int SmBiosInfoEntry(const std::deque<std::string>&) {
    const SmBiosReport report = MakeSmBiosReport();
    Utils::FmtCout::Instance().Write(report.m_line);
    return report.m_found ? 0 : 1;
}

}  // namespace Win32
