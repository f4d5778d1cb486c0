// Level options of the log tree ("node = mode; ..."), node patterns matched against paths.
#include <algorithm>
#include <memory>
#include <string>

#include "ESS/Exceptions.h"
#include "FuzzSupport.h"
#include "ObLogV2/ObLogLevelsV2.h"
#include "ObLogV2/ObLogPathV2.h"

namespace {

// The input's own names as a path below "R", so that patterns meet texts like theirs.
std::shared_ptr<ObLogV2::Path> PathFrom(std::string_view dotted) {
    auto path = std::make_shared<ObLogV2::Path>(nullptr, "R");
    std::size_t start = 0;
    while (start <= dotted.size()) {
        const std::size_t dot = std::min(dotted.find('.', start), dotted.size());
        std::string name(dotted.substr(start, dot - start));
        if (ObLogV2::Path::IsValidName(name)) path = std::make_shared<ObLogV2::Path>(path, name);
        start = dot + 1;
    }
    return path;
}

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const std::uint8_t split = input.Byte();
    const std::string_view rest = input.Rest();
    const std::size_t cut = rest.empty() ? 0 : split % (rest.size() + 1);
    const std::string options(rest.substr(0, cut));
    const std::string_view names = rest.substr(cut);

    try {
        (void)ObLogV2::ParseLevelMode(options);
    } catch (const ESS::BaseException&) {
    }
    ObLogV2::LevelParseResult parsed;
    try {
        parsed = ObLogV2::ParseLogLevelOptions(options);
    } catch (const ESS::BaseException&) {
        return 0;
    }
    (void)parsed.m_lookup(*PathFrom(names));
    (void)parsed.m_lookup(*PathFrom("Component.Worker.Child"));
    return 0;
}
