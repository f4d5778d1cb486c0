/*
 * Converts a command-line text from the environment's locale to wide characters and writes it to a
 * file as UTF-8. The conversion runs under a locale set for the calling thread only, and falls
 * back to another decoder when that locale or the text does not work out.
 */
#include "Tests/UtilsTests/LocaleTest.h"

#include <clocale>
#include <cwchar>
#include <locale.h>

#include <fmt/xchar.h>

#include "ESS/Exceptions.h"
#include "TestFw2/TextFileWriter.h"
#include "Utils/StringUtils.h"

namespace UtilsTests {

namespace {

// Makes a locale the calling thread's for a scope (the process-wide locale stays as it is).
class ThreadLocale {
public:
    // The empty name makes newlocale read the environment; a zero handle means it failed, and then
    // the thread's locale is left untouched.
    ThreadLocale() : m_locale(::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
        if (m_locale != static_cast<locale_t>(0)) m_previous = ::uselocale(m_locale);
    }
    // The thread must return to its former locale before this one is freed, as a locale still in
    // use must not be released.
    ~ThreadLocale() {
        if (m_locale == static_cast<locale_t>(0)) return;
        ::uselocale(m_previous);
        ::freelocale(m_locale);
    }
    // A copy would free the same handle twice.
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

    bool Valid() const { return m_locale != static_cast<locale_t>(0); }

private:
    locale_t m_locale;
    locale_t m_previous = static_cast<locale_t>(0);
};

}  // namespace

std::wstring LocaleToWide(const std::string& text) {
    ThreadLocale locale;
    if (!locale.Valid()) return Utils::AnsiToWide(text);
    std::wstring out;
    std::mbstate_t state{};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        wchar_t c = 0;
        const std::size_t n = std::mbrtowc(&c, p, static_cast<std::size_t>(end - p), &state);
        // -1 marks an invalid sequence and -2 one cut off at the end. What was decoded so far is
        // dropped and the whole text is converted anew, so two decodings never mix in one result.
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return Utils::AnsiToWide(text);
        out += c;
        // mbrtowc returns 0 for a zero byte, and adding that would keep the loop in place forever.
        p += (n == 0) ? 1 : n;  // an embedded zero byte
    }
    return out;
}

int RunLocaleTest(const Utils::ArgStringList& args, const std::filesystem::path& folder,
                  const std::function<void(const std::string&)>& print) {
    if (args.empty()) {
        print("\n>>> Pass locale string to check LocaleStringToUnicode <<<\n");
        return -1;
    }
    const std::wstring text = LocaleToWide(args.front());
    TestFw2::TextFileWriter file;
    try {
        file.Init(folder / "localeTest.txt", false);
        file.Write(Utils::WideToUtf8(fmt::format(L"Locale text: {}", text)));
        // Flushing first lets an error in buffered output show up in the check that follows.
        file.Flush();
        file.ThrowOnFail(L"can't write");
    } catch (const ESS::Exception& e) {
        print("Error: " + Utils::WideToUtf8(e.Text()));
        return 1;
    }
    print("\ndone");
    file.Close();
    return 0;
}

}  // namespace UtilsTests
