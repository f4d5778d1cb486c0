/*
 * Checks that an error's text keeps its kind and message but loses source locations, and that a
 * port set splits into its first port and the rest.
 */
#include "VelorinVdi/Common/WsErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utils/StringUtils.h"
#include "VelorinVdi/Common/PortSet.h"
#include "Support/AssertionCatcher.h"

namespace {

using ObWebSock::WsError;
using ObWebSock::WsErrorType;

TEST(WsErrorText, TheKindAndTextWithoutSourceLocations) {
    struct Case {
        std::wstring text;
        std::wstring expected;
    };
    // Inside brackets, everything from " at " to the closing bracket goes, for each pair: "[b at
    // c]" becomes "[b]". Brackets without " at ", and one never closed, stay as they are.
    const std::vector<Case> cases = {
        {L"98 | bind | Address already in use [system:98 at /usr/include/boost/asio/detail/impl/socket_ops.ipp:1 in "
         L"function 'bind']",
         L"AddressInUseError '98 | bind | Address already in use [system:98]'"},
        {L"2 | async_read failed | End of file [asio.misc:2]", L"AddressInUseError '2 | async_read failed | End of file [asio.misc:2]'"},
        {L"Queue limit is reached", L"AddressInUseError 'Queue limit is reached'"},
        {L"a [b at c] and [d at e]", L"AddressInUseError 'a [b] and [d]'"},
        {L"open [ at", L"AddressInUseError 'open [ at'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utils::WideToUtf8(c.text));
        EXPECT_EQ(VelorinVdi::Common::WsErrorText(WsError(WsErrorType::AddressInUseError, c.text)), c.expected);
    }
}

TEST(PortSet, FirstAndRest) {
    using VelorinVdi::Common::PortSet;
    const PortSet ports{{10120, 10121, 10122}};
    EXPECT_EQ(ports.First(), 10120);
    EXPECT_EQ(ports.Rest().m_ports, (std::vector<int>{10121, 10122}));
    EXPECT_TRUE(PortSet{{10120}}.Rest().m_ports.empty());
    // Rest accepts an empty set, so stepping through ports can end on it; First does not.
    EXPECT_TRUE(PortSet{}.Rest().m_ports.empty());
    Testing::AssertionCatcher catcher;
    // The expected text is the asserted condition itself, so rewording that condition in First
    // fails this test.
    EXPECT_EQ(catcher.Catch([] { static_cast<void>(PortSet{}.First()); }), L"!m_ports.empty()");
}

}  // namespace
