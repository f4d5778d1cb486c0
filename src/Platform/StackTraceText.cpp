/*
 * Wraps texts that are known from the start in a source that simply returns its string, so Str
 * reads them the same way as a deferred capture.
 */
#include "Platform/StackTraceText.h"

namespace Platform {

namespace {

class FixedText final : public StackTraceText::ISource {
public:
    explicit FixedText(std::string text) : m_text(std::move(text)) {}
    const std::string& Text() const override { return m_text; }

private:
    const std::string m_text;
};

// An empty text gets no source; Str answers a null source with one shared empty string.
std::shared_ptr<const StackTraceText::ISource> Fixed(std::string text) {
    if (text.empty()) return nullptr;
    return std::make_shared<const FixedText>(std::move(text));
}

}  // namespace

StackTraceText::StackTraceText(std::string text) : m_source(Fixed(std::move(text))) {}

StackTraceText::StackTraceText(const char* text) : m_source(Fixed(text != nullptr ? text : "")) {}

const std::string& StackTraceText::Str() const {
    static const std::string empty;
    return m_source ? m_source->Text() : empty;
}

}  // namespace Platform
