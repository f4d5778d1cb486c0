#pragma once

#include <memory>
#include <string>

#include "Utils/IBasicInterface.h"

namespace Platform {

// A stack-trace text that may not be written yet. A capture keeps only the addresses of
// its frames; their names are looked up the first time the text is read, since most
// raised exceptions are caught and dropped without anyone reading their trace. Copies
// share one capture, so the names are looked up once for all of them; reading is safe
// from any thread.
class StackTraceText {
public:
    // What writes the text of a capture, once.
    class ISource : public Utils::IBasicInterface {
    public:
        virtual const std::string& Text() const = 0;
    };

    // An empty text.
    StackTraceText() = default;
    // A text that is known already (marker texts, a text a policy hands on). Implicit, so
    // that a plain text can stand wherever a trace is expected.
    StackTraceText(std::string text);
    StackTraceText(const char* text);
    // A text written by the source when it is first read.
    explicit StackTraceText(std::shared_ptr<const ISource> source) : m_source(std::move(source)) {}

    // The text; the first reading of a capture writes it.
    const std::string& Str() const;
    bool Empty() const { return Str().empty(); }

private:
    std::shared_ptr<const ISource> m_source;  // null: the empty text
};

}  // namespace Platform
