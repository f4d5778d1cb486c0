// Level options of the log tree ("node = mode; ..."), node patterns matched against paths.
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
    for (const std::string_view part : Fuzz::Split(dotted, '.')) {
        const std::string name(part);
        if (ObLogV2::Path::IsValidName(name)) path = std::make_shared<ObLogV2::Path>(path, name);
    }
    return path;
}

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const std::uint8_t split = input.Byte();
    const std::string_view rest = input.Rest();
    const auto [optionsText, names] = Fuzz::CutAt(rest, split);
    const std::string options(optionsText);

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
