/*
 * Implements the non-template side of results: a null m_error means success, and asserting,
 * throwing or describing a failure is forwarded to the shared error object. The helpers build its
 * text in two layers, the error's own description and the caller's heading in front of it.
 */
#include "Utils/Result.h"

namespace Utils {

const ResultBase::IError& ResultBase::Err() const {
    ESS_ASSERT(m_error);
    return *m_error;
}

std::wstring ResultBase::ToString() const { return m_error ? m_error->ToString() : std::wstring(L"OK"); }

void ResultBase::AssertOk(const ESS::CppLocation& location, const std::wstring& text) const {
    if (m_error) m_error->Assert(location, text);
}

void ResultBase::ThrowIfError(const ESS::CppLocation& location, const std::wstring& text) const {
    // m_error is passed along so that the exception holds the same error object, from which a
    // Result can later be rebuilt.
    if (m_error) m_error->Throw(location, text, m_error);
}

namespace ResultDetails {

std::wstring CaptureStackTrace() {
    // A throw-away exception: its trace follows the installed stack-trace policy exactly as
    // a raised exception's would (no frames where the calling thread switched traces off).
    Result<Error, 1>::Exception probe(std::wstring(), ESS::CppLocation(), nullptr, std::nullopt);
    // The probe is constructed but not thrown, so its trace is requested explicitly.
    probe.UpdateStackTrace();
    return AnsiToWide(probe.StackTrace());
}

std::wstring FailureText(const std::wstring& callerText, const std::wstring& description) {
    std::wstring text = L"Failed result";
    if (!callerText.empty()) text += L" '" + callerText + L"'";
    text += L"\n";
    text += description;
    return text;
}

// An empty message, a location without a file and an empty trace drop out together with their
// separators, leaving just the type and the value text.
std::wstring Describe(const std::string& typeName, const std::wstring& valueText, const std::wstring& msg,
                      const ESS::CppLocation& location, const std::wstring& stackTrace) {
    std::wstring text = L"UResult<";
    text += AnsiToWide(typeName);
    text += L">: ";
    text += valueText;
    if (!msg.empty()) text += L" '" + msg + L"'";
    if (location.HasFile()) text += L" @ " + location.ToWString();
    if (!stackTrace.empty()) text += L"\n*Stack trace*\n" + stackTrace;
    return text;
}

}  // namespace ResultDetails

}  // namespace Utils
