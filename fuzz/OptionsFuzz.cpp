// Options strings ("name = value; ...") and the values read out of them.
#include <string>

#include "ESS/Exceptions.h"
#include "FuzzSupport.h"
#include "Utils/OptionsMap.h"

// Parses the whole input as options, then extracts each value as a number and as a flag.
VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    const std::string text(reinterpret_cast<const char*>(data), size);
    Utils::OptionsMap map;
    try {
        map = Utils::ParseOptionsMapCont<Utils::OptionsMap>(text);
    } catch (const ESS::Exception&) {
        return 0;
    }
    for (const auto& [key, value] : map) {
        // Both are pieces of the text: "a=1" gives 1 + 1 = 2 characters out of 3.
        if (key.size() + value.size() > text.size()) __builtin_trap();
        (void)Utils::Extract<int>(map, key, false);
        (void)Utils::Extract<bool>(map, key, false);
    }
    return 0;
}
