#pragma once

// A reader of INI-like wide text that turns each meaningful line into blank-separated tokens
// (quoted tokens may hold blanks and comment markers), with the INI comment rules. Failures
// come back as error results, never as exceptions.

#include <cstdint>
#include <string>
#include <vector>

#include "Utils/Result.h"

namespace Utils {

class IniFileParser {
public:
    struct Config {
        std::wstring m_lineComment = L"//";
        std::wstring m_blockCommentBegin = L"/*";
        std::wstring m_blockCommentEnd = L"*/";
        wchar_t m_quote = L'"';
        // Remove the quotes around quoted tokens, refusing badly quoted ones.
        bool m_unquote = true;
    };

    struct Line {
        std::uint64_t m_index = 0;  // 0-based index in the input
        std::vector<std::wstring> m_tokens;
    };

    using Lines = std::vector<Line>;
    using ParseResult = ResultTx<Lines, std::wstring>;

    // One entry per line that is not empty after comment stripping, in input order; or the
    // error "Cut comment error '<reason>' for line <i> '<line>'" / "Unquote error for line
    // <i> '<line>'" (nothing of the earlier lines is returned then).
    static ParseResult Parse(const Config& config, const std::vector<std::wstring>& lines);

    // The "IniFileParser" built-in self-check; defined with the self-check suites
    // (src/Tests), which own the check framework.
    static void UnitTest();

private:
    // The line without comments, or the error "Can't close global comment".
    static ResultTx<std::wstring, std::wstring> SimplifyLine(const std::wstring& line, const Config& config,
                                                             int& blockDepth);

    // Tokens end at blanks (0x20 only) outside quotes; quotes stay in the tokens; empty
    // tokens are dropped; an unclosed quote runs to the end of the text.
    static std::vector<std::wstring> SplitTokens(const std::wstring& text, wchar_t quote);

    // Removes the enclosing quotes; false for a badly quoted token.
    static bool Unquote(std::wstring& token, wchar_t quote);
};

}  // namespace Utils
