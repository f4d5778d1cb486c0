/*
 * Writes the text of a process-ending event to a file beside the executable, from an exit observer
 * that the constructor registers. A failed write is reported on standard error instead.
 */
#include "AppUtils/LogAbnormalExit.h"

#include <cstdio>
#include <exception>

#include "AppUtils/DebugMode.h"
#include "ESS/Exceptions.h"
#include "Platform/ExitObservers.h"
#include "Utils/ExeName.h"
#include "Utils/StringUtils.h"
#include "Utils/TextFileWriter.h"

namespace AppUtils {

namespace {

// The process is ending: straight to the descriptor, nothing that could wait or allocate much.
void ReportFailure(const std::string& text) {
    const std::string line = "\nLogAbnormalExit: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

LogAbnormalExit::LogAbnormalExit(const std::string& fileName) {
    // Without debug mode there is no subscription and RecordPath() stays empty.
    if (!IsDebugMode()) return;
    m_recordPath = Utils::ExeName::GetFolder() / std::filesystem::path(fileName);
    // The path is set before this, since the observer reads it. The callback holds this, so the
    // object must stay at its address; the deleted copy operations keep it there.
    m_subscription = Platform::AddExitObserver([this](const Platform::ExitInformation& info) { OnExit(info); });
}

void LogAbnormalExit::OnExit(const Platform::ExitInformation& info) const {
    // Notifications of other stages leave the file untouched.
    if (info.m_stage != 0) return;
    try {
        Utils::TextFileWriter writer(m_recordPath, false, true, true);
        if (!writer.Write(info.m_text, true)) ReportFailure("exception can't write " + m_recordPath.string());
    } catch (const ESS::BaseException& e) {
        ReportFailure("exception " + Utils::WideToUtf8(e.Text()));
    } catch (const std::exception& e) {
        ReportFailure(std::string("exception ") + e.what());
    } catch (...) {
        ReportFailure("unknown exception");
    }
}

}  // namespace AppUtils
