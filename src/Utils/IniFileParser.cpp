/*
 * Turns wide INI-like lines into lists of tokens without building a document. Parse takes each
 * line through comment stripping, splitting at blanks and, if configured, unquoting, and returns
 * an error result at the first failure. It owns the block comment depth and passes it down,
 * because a comment may span several lines.
 */
#include "Utils/IniFileParser.h"

#include <optional>
#include <utility>

#include "ESS/Assert.h"
#include "Utils/IniComments.h"

namespace Utils {

namespace {

std::wstring LineRef(std::uint64_t index, const std::wstring& line) {
    return L"line " + std::to_wstring(index) + L" '" + line + L"'";
}

}  // namespace

ResultTx<std::wstring, std::wstring> IniFileParser::SimplifyLine(const std::wstring& line, const Config& config,
                                                                 int& blockDepth) {
    const IniComments::Syntax<wchar_t> syntax{config.m_lineComment, config.m_blockCommentBegin,
                                              config.m_blockCommentEnd, config.m_quote};
    std::optional<std::wstring> stripped = IniComments::StripComments<wchar_t>(line, syntax, blockDepth);
    if (!stripped) {
        const std::string_view reason = IniComments::c_cantCloseText;
        // Widening character by character works because the reason is plain ASCII.
        return ResultTx<std::wstring, std::wstring>(std::wstring(reason.begin(), reason.end()), ESS_LOCATION);
    }
    return std::move(*stripped);
}

std::vector<std::wstring> IniFileParser::SplitTokens(const std::wstring& text, wchar_t quote) {
    std::vector<std::wstring> tokens;
    std::wstring current;
    bool inQuotes = false;
    for (const wchar_t c : text) {
        // A quote toggles the state anywhere in a token, not just at its start: x"b c" d gives the
        // two tokens x"b c" and d.
        if (c == quote) inQuotes = !inQuotes;
        if (c == L' ' && !inQuotes) {
            if (!current.empty()) tokens.push_back(std::move(current));
            // A moved-from string has unspecified content, so it must be cleared before the next
            // token.
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

bool IniFileParser::Unquote(std::wstring& s, wchar_t quote) {
    // Holds for tokens from SplitTokens, which drops empty ones; front() needs at least one
    // character.
    ESS_ASSERT(!s.empty());
    if (s.front() == quote) {
        if (s.size() == 1 || s.back() != quote) return false;
        s = s.substr(1, s.size() - 2);
        return true;
    }
    // A token that doesn't start with a quote may not contain one: x"y" is refused, xy passes
    // unchanged.
    return s.find(quote) == std::wstring::npos;
}

IniFileParser::ParseResult IniFileParser::Parse(const Config& config, const std::vector<std::wstring>& lines) {
    Lines result;
    int blockDepth = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::wstring& line = lines[i];
        const ResultTx<std::wstring, std::wstring> simple = SimplifyLine(line, config, blockDepth);
        if (!simple) {
            return ParseResult(L"Cut comment error '" + simple.Err() + L"' for " + LineRef(i, line), ESS_LOCATION);
        }
        // Skipped lines still count: for "a", "", "b" the entries carry the indexes 0 and 2.
        if (simple.Val().empty()) continue;

        // Tokens split at the configured quote, the same one that unquoting checks.
        std::vector<std::wstring> tokens = SplitTokens(simple.Val(), config.m_quote);
        if (config.m_unquote) {
            for (std::wstring& token : tokens) {
                if (!Unquote(token, config.m_quote)) {
                    return ParseResult(L"Unquote error for " + LineRef(i, line), ESS_LOCATION);
                }
            }
        }
        result.push_back(Line{i, std::move(tokens)});
    }
    return result;
}

}  // namespace Utils
