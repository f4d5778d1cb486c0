#include "Utils/JsonReader.h"

#include <boost/json/error.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

#include "Utils/JsonSyntaxLocator.h"
#include "Utils/StringUtils.h"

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

}  // namespace

bool Read(const std::wstring& text, boost::json::value& out, Failure* failure, const Limits& limits) {
    if (text.size() > limits.maxTextLength) {
        if (failure != nullptr) {
            failure->text = "text is longer than " + std::to_string(limits.maxTextLength) + " characters";
        }
        return false;
    }
    const std::string utf8 = WideToUtf8(text);

    boost::json::parse_options options;
    options.allow_comments = true;
    options.max_depth = static_cast<std::size_t>(limits.maxDepth);
    boost::json::stream_parser parser(boost::json::storage_ptr(), options);
    boost::system::error_code ec;
    std::size_t consumed = parser.write(utf8.data(), utf8.size(), ec);
    if (!ec) {
        parser.finish(ec);
        consumed = utf8.size();
    }
    if (ec) {
        if (failure != nullptr) failure->text = DescribeFailure(text, ec, consumed, limits.maxDepth);
        return false;
    }
    out = parser.release();
    return true;
}

}  // namespace Utils::JsonReader
