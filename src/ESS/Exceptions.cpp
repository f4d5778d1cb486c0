/*
 * Builds the text of an exception and keeps it for what(). ToString writes it anew on each call,
 * while what() stores its first UTF-8 result; both ways of changing the stack trace empty that
 * store, so the next what() shows the new trace.
 */
#include "ESS/Exceptions.h"

#include <typeinfo>

#include "Platform/StackTrace.h"
#include "Platform/ThreadId.h"
#include "Platform/TypeName.h"
#include "Utils/StringUtils.h"

namespace ESS {

std::atomic<IExceptionStackTrace*> g_pExceptionStackTraceHook{nullptr};

namespace {

std::string ReadableTypeName(const BaseException& e) {
    // On a reference to a polymorphic class typeid gives the dynamic type, so a derived exception
    // is named as itself.
    const char* raw = typeid(e).name();
    try {
        std::string name = Platform::FormatTypeidName(raw);
        if (!name.empty()) return name;
    } catch (...) {
        // fall back to the raw name below
    }
    return raw != nullptr ? raw : "";
}

}  // namespace

std::wstring BaseException::ToString() const {
    std::wstring text = L"Exception ";
    if (!m_text.empty()) {
        text += L"\n>>>\n";
        text += m_text;
        text += L"\n<<<\n";
    }
    text += Utils::AnsiToWide(ReadableTypeName(*this));
    text += L" in thread ";
    text += Utils::AnsiToWide(Platform::CurrentThreadText());
    const std::string location = LocationText();
    if (!location.empty()) {
        text += L" @ ";
        text += Utils::AnsiToWide(location);
    }
    if (!m_stackTrace.Empty()) {
        text += L"\n* Stack trace *\n";
        text += Utils::AnsiToWide(m_stackTrace.Str());
    }
    return text;
}

const char* BaseException::what() const noexcept {
    if (m_whatCache.empty()) {
        try {
            m_whatCache = Utils::WideToUtf8(ToString());
        } catch (...) {
            // The method is noexcept, so a failure while building the text has to end here. The
            // literal needs no allocation, and the cache stays empty, so a later call tries again.
            return "ESS::BaseException (text unavailable)";
        }
    }
    return m_whatCache.c_str();
}

void BaseException::UpdateStackTrace() {
    // One read: the policy may be swapped between a test and a call.
    if (IExceptionStackTrace* policy = g_pExceptionStackTraceHook.load(std::memory_order_acquire); policy != nullptr) {
        m_stackTrace = policy->StackTraceFor(this);
    } else {
        m_stackTrace = Platform::GetStackTraceString();
    }
    // A pointer obtained from an earlier what() must not be used after this.
    m_whatCache.clear();
}

void BaseException::SetStackTrace(Platform::StackTraceText text) {
    m_stackTrace = std::move(text);
    m_whatCache.clear();
}

}  // namespace ESS
