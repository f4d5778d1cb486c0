#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace ObLogV2 {

// A message assembled piece by piece with <<. Copies share one body; when the last copy
// goes, the collected text is handed to the sink once. A stream without a body (made for
// a disabled tag) ignores everything streamed into it. A stream and its copies belong to
// one thread.
class Stream {
public:
    using Sink = std::function<void(const std::wstring&)>;

    class Body {
    public:
        explicit Body(const Sink& sink);
        void Flush();

        std::wostringstream m_stream;

    private:
        Sink m_sink;
    };

    Stream() = default;
    // A body is made only when the sink is set.
    explicit Stream(const Sink& sink);
    Stream(const Stream&) = default;
    Stream(Stream&&) noexcept = default;
    Stream& operator=(Stream other) noexcept {
        std::swap(m_body, other.m_body);
        return *this;
    }
    ~Stream();

    bool Enabled() const { return static_cast<bool>(m_body); }

    Stream& operator<<(const char* p);
    Stream& operator<<(const wchar_t* p);
    Stream& operator<<(const std::string& text);
    Stream& operator<<(const std::wstring& text);

    // Anything a wide output stream prints.
    template <class T>
        requires(!std::is_convertible_v<const T&, const char*> && !std::is_convertible_v<const T&, const wchar_t*>)
    Stream& operator<<(const T& value) {
        if (m_body) m_body->m_stream << value;
        return *this;
    }

private:
    std::shared_ptr<Body> m_body;
};

}  // namespace ObLogV2
