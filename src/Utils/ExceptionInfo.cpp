/*
 * Captures an exception's texts at construction, while the object is alive, and lets ToString join
 * whichever are set into one description.
 */
#include "Utils/ExceptionInfo.h"

#include <typeinfo>

#include "ESS/Exceptions.h"
#include "Platform/TypeName.h"
#include "Utils/StringUtils.h"

namespace Utils {

// typeid through the reference gives the object's dynamic type; the raw name is kept and formatted
// only in ToString.
ExceptionInfo::ExceptionInfo(const std::exception& e) : m_typeName(typeid(e).name()) {
    if (const auto* ess = dynamic_cast<const ESS::BaseException*>(&e)) {
        m_infoText = ess->ToString();
        m_messageText = ess->Text();
    } else {
        m_infoText = AnsiToWide(e.what());
        m_messageText = m_infoText;
    }
}

std::wstring ExceptionInfo::ToString() const {
    std::wstring text;
    if (!m_sysDescription.empty()) {
        text += m_sysDescription;
        text += L"; ";
    }
    // Either text alone is enough: with just the info text "disk full" this part reads: Exception
    // type [no type information] info 'disk full'.
    if (!m_typeName.empty() || !m_infoText.empty()) {
        text += L"Exception type ";
        if (!m_typeName.empty()) {
            text += L"'" + AnsiToWide(Platform::FormatTypeidName(m_typeName.c_str())) + L"'";
        } else {
            text += L"[no type information]";
        }
        text += L" info ";
        text += m_infoText.empty() ? std::wstring(L"[no info]") : L"'" + m_infoText + L"'";
    }
    if (!m_stackText.empty()) {
        text += L"\n * stack trace * \n";
        text += AnsiToWide(m_stackText);
    }
    return text;
}

}  // namespace Utils
