// Time texts from outside: ISO 8601 with zones and RFC 1123 dates.
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "FuzzSupport.h"
#include "Utils/ParseIsoDateTime.h"
#include "Utils/StringUtils.h"
#include "Utils/TimeFormat.h"

namespace {

// A time the parsers give back must be usable: its date and its text must not throw.
void Use(const boost::posix_time::ptime& t) {
    if (t.is_special()) return;
    (void)t.date().year();
    (void)t.date().day_of_week();
    (void)boost::posix_time::to_simple_string(t);
    (void)Utils::FormatTime("%Y-%m-%d %H:%M:%S", t);
}

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::wstring text = Utils::Utf8ToWide(bytes);

    Use(Utils::ParseIsoDateTime(text));
    Use(Utils::ParseIsoDateTime(Fuzz::RawWide(bytes)));
    Use(Utils::ParseRfc1123Time(text));

    return 0;
}
