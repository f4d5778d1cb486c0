#include "Utils/JsonReader.h"

#include <vector>

#include <boost/json/error.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

#include "Utils/JsonLoneSurrogates.h"
#include "Utils/JsonMemoryLimit.h"
#include "Utils/JsonSyntaxLocator.h"
#include "Utils/StringUtils.h"
#include "Utils/Utf8Check.h"

namespace Utils::JsonReader {

namespace {

std::string PositionedText(std::string_view reason, const std::wstring& text, std::size_t index) {
    const JsonSyntax::Position pos = JsonSyntax::PositionOf(text, index);
    return std::string(reason) + "; Line = " + std::to_string(pos.line) + "; Column = " + std::to_string(pos.column);
}

// The parser only says where it stopped; the scan tells the reason as the program's texts
// give it, at the place where the expected part is missing.
std::string DescribeFailure(const std::wstring& text, const boost::system::error_code& ec, std::size_t byteOffset,
                            int maxDepth) {
    const std::size_t index = JsonSyntax::IndexOfUtf8Offset(text, byteOffset);
    if (ec == boost::json::error::too_deep) {
        return PositionedText("nesting is deeper than " + std::to_string(maxDepth) + " levels", text, index);
    }
    if (const auto found = JsonSyntax::Locate(text, maxDepth)) return PositionedText(found->reason, text, found->index);
    return PositionedText("error", text, index);
}

// What a parse of UTF-8 bytes (lone surrogate escapes already rewritten) came to.
struct Parsed {
    std::optional<boost::json::value> document;
    boost::system::error_code ec;
    std::size_t consumed = 0;  // where the parser stopped, in the rewritten bytes
    bool tooManyValues = false;
};

Parsed Parse(std::string_view utf8, const Limits& limits) {
    boost::json::parse_options options;
    options.allow_comments = true;
    options.allow_invalid_utf8 = true;
    options.max_depth = static_cast<std::size_t>(limits.maxDepth);
    // The parser's working storage and the document share the limit: a long array waits in
    // the working storage until it is complete.
    const boost::json::storage_ptr storage = JsonMemory::LimitedStorage(limits.maxMemory);
    boost::json::stream_parser parser(storage, options);
    parser.reset(storage);
    Parsed parsed;
    parsed.consumed = parser.write(utf8.data(), utf8.size(), parsed.ec);
    if (!parsed.ec) {
        parser.finish(parsed.ec);
        parsed.consumed = utf8.size();
    }
    if (parsed.ec) return parsed;
    boost::json::value document = parser.release();
    if (CountValues(document, limits.maxValues) > limits.maxValues) {
        parsed.tooManyValues = true;
        return parsed;
    }
    parsed.document = std::move(document);
    return parsed;
}

std::string TooManyValues(const Limits& limits) {
    return "document holds more than " + std::to_string(limits.maxValues) + " values";
}

std::string TooLong(const Limits& limits) {
    return "text is longer than " + std::to_string(limits.maxTextLength) + " characters";
}

}  // namespace

std::optional<boost::json::value> Read(const std::wstring& text, Failure* failure, const Limits& limits) {
    const auto refuse = [failure](std::string why) {
        if (failure != nullptr) failure->text = std::move(why);
        return std::nullopt;
    };
    if (text.size() > limits.maxTextLength) return refuse(TooLong(limits));
    // The conversion drops lone surrogate units of the text itself, so the only bytes that
    // are not UTF-8 are the rewritten escapes, which the parser is told to let through.
    std::string utf8 = WideToUtf8(text);
    const std::vector<std::size_t> rewrites = JsonLoneSurrogates::Unescape(utf8);
    Parsed parsed = Parse(utf8, limits);
    if (parsed.ec) {
        return refuse(DescribeFailure(text, parsed.ec, JsonLoneSurrogates::OriginalOffset(rewrites, parsed.consumed),
                                      limits.maxDepth));
    }
    if (parsed.tooManyValues) return refuse(TooManyValues(limits));
    return std::move(parsed.document);
}

std::optional<boost::json::value> Read(std::string_view utf8, Failure* failure, const Limits& limits) {
    // Anything but valid UTF-8, and every failure's description (positions count
    // characters), take the wide text's way.
    if (!IsValidUtf8(utf8)) return Read(Utf8ToWide(utf8), failure, limits);
    // A character takes at least one byte.
    if (utf8.size() > limits.maxTextLength && Utf8ToWide(utf8).size() > limits.maxTextLength) {
        if (failure != nullptr) failure->text = TooLong(limits);
        return std::nullopt;
    }
    Parsed parsed;
    if (utf8.find("\\u") == std::string_view::npos) {
        parsed = Parse(utf8, limits);
    } else {
        std::string rewritten(utf8);
        static_cast<void>(JsonLoneSurrogates::Unescape(rewritten));
        parsed = Parse(rewritten, limits);
    }
    if (parsed.document) return std::move(parsed.document);
    return Read(Utf8ToWide(utf8), failure, limits);
}

std::size_t CountValues(const boost::json::value& value, std::size_t stopAbove) {
    std::size_t count = 1;
    const auto add = [&](const boost::json::value& inner) {
        if (count <= stopAbove) count += CountValues(inner, stopAbove - count);
    };
    if (const boost::json::object* object = value.if_object()) {
        for (const auto& member : *object) add(member.value());
    } else if (const boost::json::array* array = value.if_array()) {
        for (const boost::json::value& element : *array) add(element);
    }
    return count;
}

}  // namespace Utils::JsonReader
