#pragma once

// The words of one external command line: the first names the command, the rest are its
// arguments.

#include <string>
#include <vector>

namespace VelorinVdi::ExtCmd {

// Every single blank ends a word, so two blanks in a row give an empty word and a leading
// or trailing blank an empty first or last word. A double quote toggles quoting anywhere in
// a word: blanks inside quotes stay in the word, the quotes are dropped, and there is no
// way to put a double quote into a word. An empty text gives no words.
//     CmdLineWords(L"send \"a b\" 3")  -> {L"send", L"a b", L"3"}
//     CmdLineWords(L"add  1")          -> {L"add", L"", L"1"}
std::vector<std::wstring> CmdLineWords(const std::wstring& text);

}  // namespace VelorinVdi::ExtCmd
