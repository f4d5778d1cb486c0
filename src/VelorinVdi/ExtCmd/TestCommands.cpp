#include "VelorinVdi/ExtCmd/TestCommands.h"

#include <cstdint>

#include <filesystem>

#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/StringUtils.h"

namespace VelorinVdi::ExtCmd {

std::wstring CmdAdd(const std::vector<std::wstring>& args) {
    // Unsigned arithmetic wraps by definition; the result is read back as two's complement.
    std::uint32_t sum = 0;
    for (const std::wstring& arg : args) sum += static_cast<std::uint32_t>(LexicalCast<std::int32_t>(arg));
    return std::to_wstring(static_cast<std::int32_t>(sum));
}

std::wstring CmdDir(const std::vector<std::wstring>& args) {
    if (args.size() > 1) ESS_THROW(ESS::Exception, L"Expected max 1 arg -- directory");
    const std::filesystem::path dir =
        args.empty() ? std::filesystem::current_path() : std::filesystem::path(Utils::WideToUtf8(args[0]));
    // An empty reply would read as "OK": a path the command cannot list is an error.
    if (!std::filesystem::is_directory(dir))
        ESS_THROW(ESS::Exception, L"not a folder: " + Utils::Utf8ToWide(dir.string()));
    std::wstring text;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir)) {
        if (!text.empty()) text += L'\n';
        text += Utils::Utf8ToWide((dir / entry.path().filename()).string());
    }
    return text;
}

}  // namespace VelorinVdi::ExtCmd
