/*
 * Gathers streamed pieces as wide text in a body shared by the copies, which the last copy's
 * destructor passes to the sink.
 */
#include "ObLogV2/ObLogStreamV2.h"

#include "ESS/Assert.h"

namespace ObLogV2 {

Stream::Body::Body(const Sink& sink) : m_sink(sink) { ESS_ASSERT(m_sink); }

void Stream::Body::Flush() { m_sink(m_stream.str()); }

Stream::Stream(const Sink& sink) {
    if (sink) m_body = std::make_shared<Body>(sink);
}

// A moved-from stream has no body and flushes nothing.
Stream::~Stream() {
    // Copies live on one thread, so the count is exact here.
    if (m_body && m_body.use_count() == 1) m_body->Flush();
}

Stream& Stream::operator<<(const char* p) {
    // Tested before the body, so a null pointer fails on a disabled stream as well.
    ESS_ASSERT(p != 0);
    if (m_body) m_body->m_stream << ESS::ToWide(p);
    return *this;
}

Stream& Stream::operator<<(const wchar_t* p) {
    ESS_ASSERT(p != 0);
    if (m_body) m_body->m_stream << p;
    return *this;
}

Stream& Stream::operator<<(const std::string& text) {
    if (m_body) m_body->m_stream << ESS::ToWide(text);
    return *this;
}

Stream& Stream::operator<<(const std::wstring& text) {
    if (m_body) m_body->m_stream << text;
    return *this;
}

}  // namespace ObLogV2
