/*
 * Pins down the observable values of the WebSocket layer without opening a connection: error kinds
 * and texts, statistics, query strings, message data, text decoding and log nodes. Most tests walk
 * a table of cases and compare exact strings or flags, so a change of wording or spacing in the
 * code under test shows up here. The message tests build on each other: first the text and binary
 * forms, then the conversion between UTF-8 and wide text, then that conversion raced by several
 * threads. The statistics behind UpdateStats outlive a single test, so the snapshot test compares
 * differences, not absolute counts.
 */
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "ObLogV2/ObLogRootV2.h"
#include "ObWebSock/WebSockStats.h"
#include "ObWebSock/WsData.h"
#include "ObWebSock/WsError.h"
#include "ObWebSock/details/WsAsioError.h"
#include "ObWebSock/details/WsBeastUtils.h"
#include "ObWebSock/details/WsTextCodec.h"
#include "Support/AssertionCatcher.h"
#include "Utils/StringUtils.h"

namespace {

using namespace ObWebSock;
using namespace ObWebSock::details;

// The kind must come from the category and the value together. Value 1 is a time-out in Beast's
// category and gives ClosedError, while value 1 in the system category gives AsioGenericError;
// value 2 splits the same way between eof and ENOENT.
TEST(WsErrorKindTest, KindsFollowTheFailureNotItsNumber) {
    // peerClosed: only the peer's close frame is an orderly end; a time-out, a stream that
    // just ends or our own abort is not.
    struct Case {
        const char* name;
        boost::system::error_code ec;
        WsErrorType::Value kind;
        // Expected m_peerClosed. It is separate from the kind because four rows share ClosedError
        // and just one of them is a close by the peer.
        bool peerClosed;
    };
    const Case cases[] = {
        {"websocket closed", boost::beast::websocket::error::closed, WsErrorType::ClosedError, true},
        {"beast timeout", boost::beast::error::timeout, WsErrorType::ClosedError, false},
        {"eof", boost::asio::error::eof, WsErrorType::ClosedError, false},
        {"aborted", boost::asio::error::operation_aborted, WsErrorType::ClosedError, false},
        {"address in use", boost::asio::error::address_in_use, WsErrorType::AddressInUseError, false},
        {"access denied", boost::asio::error::access_denied, WsErrorType::AddressInUseError, false},
        // On Linux 1 and 2 are EPERM and ENOENT: nothing to do with a closed connection.
        {"errno 1", boost::system::error_code(1, boost::system::system_category()), WsErrorType::AsioGenericError,
         false},
        {"errno 2", boost::system::error_code(2, boost::system::system_category()), WsErrorType::AsioGenericError,
         false},
        {"refused", boost::asio::error::connection_refused, WsErrorType::AsioGenericError, false},
        {"reset", boost::asio::error::connection_reset, WsErrorType::AsioGenericError, false},
        {"message too big", boost::beast::websocket::error::message_too_big, WsErrorType::AsioGenericError, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorKindOf(c.ec), WsErrorType(c.kind));
        // The error object must agree with ErrorKindOf for the same code; the step text has no
        // influence on the kind or the flag.
        const WsError error = MakeWsError(c.ec, "async_read failed");
        EXPECT_EQ(error.m_type, WsErrorType(c.kind));
        EXPECT_EQ(error.m_peerClosed, c.peerClosed);
    }
    // The kind alone does not set the flag: an error built directly from ClosedError still reports
    // that the peer did not close.
    EXPECT_FALSE(WsError(WsErrorType::ClosedError, L"made by hand").m_peerClosed);
}

TEST(WsErrorKindTest, TextFramesValueStepAndDescriptionWithoutTheSourceLocation) {
    // Codes that the library raises carry the file, line and function of the raising call.
    static constexpr boost::source_location c_raisedAt = BOOST_CURRENT_LOCATION;
    // The code keeps just a pointer to the location, so c_raisedAt is static and outlives the
    // codes built on it.
    const boost::system::error_code refused(ECONNREFUSED, boost::system::system_category(), &c_raisedAt);
    const boost::system::error_code inUse(EADDRINUSE, boost::system::system_category(), &c_raisedAt);
    // Without an attached location the rows below would pass even if the text did print file and
    // line, so the test stops here in that case.
    ASSERT_TRUE(refused.has_location());
    struct Case {
        const char* name;
        // Filled while the table is built, so ErrorTextOf has already run for every row before the
        // loop compares anything.
        std::wstring text;
        const wchar_t* expected;
    };
    // The layout is value, step, description with category and value, joined by " | ". An empty
    // step drops its separator too, giving "125 | Operation canceled [system:125]". For an
    // exception, the name given to system_error takes the place of a step and is joined with a
    // colon, as in "98 | bind: Address already in use". The system numbers 125, 111 and 98 are
    // Linux errno values.
    const Case cases[] = {
        {"a step", ErrorTextOf(boost::asio::error::operation_aborted, "async_read failed"),
         L"125 | async_read failed | Operation canceled [system:125]"},
        {"no step", ErrorTextOf(boost::asio::error::operation_aborted, ""), L"125 | Operation canceled [system:125]"},
        {"a located code", ErrorTextOf(refused, "async_connect failed"),
         L"111 | async_connect failed | Connection refused [system:111]"},
        {"another category", ErrorTextOf(boost::asio::error::eof, "async_read failed"),
         L"2 | async_read failed | End of file [asio.misc:2]"},
        {"beast's time-out", ErrorTextOf(boost::beast::error::timeout, "async_handshake failed"),
         L"1 | async_handshake failed | The socket was closed due to a timeout [boost.beast:1]"},
        {"an exception of a named call", ErrorTextOf(boost::system::system_error(inUse, "bind")),
         L"98 | bind: Address already in use [system:98]"},
        {"an exception without a name", ErrorTextOf(boost::system::system_error(inUse)),
         L"98 | Address already in use [system:98]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
    const WsError error = MakeWsError(boost::asio::error::operation_aborted, "async_read failed");
    EXPECT_EQ(error.m_type, WsErrorType(WsErrorType::ClosedError));
    // ToString puts the kind's name before the quoted text, and keeps the quotes when the text is
    // empty, as the next check shows.
    EXPECT_EQ(error.ToString(), L"ClosedError '125 | async_read failed | Operation canceled [system:125]'");
    EXPECT_EQ(WsError(WsErrorType::AsioGenericError, L"").ToString(), L"AsioGenericError ''");
}

TEST(WsErrorKindTest, KindTableKeepsItsIntegers) {
    // Rows must stand in numeric order, since each is checked against its position, 0 to 9. A kind
    // inserted in the middle shifts the integers of those after it and fails here.
    const std::pair<WsErrorType::Value, const char*> table[] = {
        {WsErrorType::CannotGetAddressError, "CannotGetAddressError"},
        {WsErrorType::SendQueueLimitReachedError, "SendQueueLimitReachedError"},
        {WsErrorType::CannotCreateServerSocketError, "CannotCreateServerSocketError"},
        {WsErrorType::CannotSendInTheStateError, "CannotSendInTheStateError"},
        {WsErrorType::CannotCreateServer, "CannotCreateServer"},
        {WsErrorType::AddressInUseError, "AddressInUseError"},
        {WsErrorType::ClosedError, "ClosedError"},
        {WsErrorType::AsioGenericError, "AsioGenericError"},
        {WsErrorType::PeerNotReadingError, "PeerNotReadingError"},
        {WsErrorType::UntrustedServerError, "UntrustedServerError"},
    };
    int expected = 0;
    for (const auto& [value, name] : table) {
        const WsErrorType kind(value);
        EXPECT_EQ(kind.CastToInt(), expected++);
        EXPECT_EQ(kind.ToString(), name);
    }
    // A default-made kind has the integer 0, which is the first row and not a neutral "no error"
    // value.
    EXPECT_EQ(WsErrorType().ToString(), "CannotGetAddressError");
    // 10 is the first integer past the table. Adding an eleventh kind makes it valid, so this
    // check has to move along with the table.
    EXPECT_THROW(static_cast<void>(WsErrorType(ObMeta::EnumValue(10))), ObMeta::SmartEnum::ConvertionException);
}

TEST(WsStatsTest, ElementTexts) {
    struct Case {
        std::vector<std::uint64_t> values;
        std::string text;
    };
    // Sums are shortened in steps of 1024: 1023 stays as it is, while 1000 + 536 = 1536 prints as
    // 1.5K. The average is an integer division that drops the remainder, so 10 / 4 prints 2. An
    // element without values prints "n/a", which differs from one holding zeros.
    const Case cases[] = {
        {{}, "SendText: n/a"},
        {{100}, "SendText:  count 1, total 100, avg 100, min 100, max 100"},
        {{1023}, "SendText:  count 1, total 1023, avg 1023, min 1023, max 1023"},
        {{1000, 536}, "SendText:  count 2, total 1.5K, avg 768, min 536, max 1000"},
        {{1, 2, 3, 4}, "SendText:  count 4, total 10, avg 2, min 1, max 4"},
        {{0, 0}, "SendText:  count 2, total 0, avg 0, min 0, max 0"},
    };
    for (const Case& c : cases) {
        StatElement element;
        for (const std::uint64_t v : c.values) element.Add(v);
        EXPECT_EQ(element.ToString("SendText"), c.text);
    }
    // Catch returns the text of the failed condition, so rewording the assertion in Sum breaks
    // this comparison. An empty element has no sum to ask for.
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([] { static_cast<void>(StatElement().Sum()); }), L"!Empty()");
}

TEST(WsStatsTest, ElementFlagsAWrappedSum) {
    StatElement element;
    // The largest 64-bit value fits and is not an overflow; adding 2 wraps the sum around to 1,
    // which has to raise the flag.
    element.Add(~std::uint64_t{0});
    EXPECT_FALSE(element.Overflow());
    element.Add(2);
    EXPECT_TRUE(element.Overflow());
}

TEST(WsStatsTest, StatisticsTextListsCountersAndAllFourElements) {
    DetailStats stats;
    stats.m_servers = 1;
    stats.m_clientSockets = 2;
    stats.m_acceptedSockets = 3;
    // One filled element among three empty ones shows that the empty ones keep their lines. Just
    // the total is shortened to 1.5K; average, minimum and maximum stay 1536.
    stats.m_recvBinary.Add(1536);
    EXPECT_EQ(stats.ToString(),
              "Srv: 1; RegularWs: 2; IncomingWs: 3\nSendText: n/a\nSendBin: n/a\nRecvText: n/a\n"
              "RecvBin:  count 1, total 1.5K, avg 1536, min 1536, max 1536");
}

TEST(WsStatsTest, SnapshotSeesUpdatesAndCountersOnlyGrow) {
    // The snapshot is taken on construction and does not follow later updates; otherwise the
    // difference of one below could not appear.
    const WebSockStats before;
    EXPECT_TRUE(before.m_valid);
    UpdateStats([](DetailStats& s) { ++s.m_servers; });
    const WebSockStats after;
    EXPECT_EQ(after.m_details.m_servers, before.m_details.m_servers + 1);
    EXPECT_EQ(after.m_sockets, before.m_sockets);
}

TEST(WsQueryTest, CombineQueryParamsEncodesInKeyOrder) {
    struct Case {
        std::map<std::string, std::string> params;
        std::string query;
    };
    // The map sorts its keys, so b, a comes out as a, b whatever the insertion order. A space
    // becomes %20 and not a plus sign, "-._~" stays unescaped, and a character outside ASCII is
    // escaped byte by byte, C3 BC giving %C3%BC. No parameters give an empty string without the
    // question mark.
    const Case cases[] = {
        {{}, ""},
        {{{"b", "2"}, {"a", "1"}}, "?a=1&b=2"},
        {{{"q", "a b&c=d"}}, "?q=a%20b%26c%3Dd"},
        {{{"k y", "-._~"}}, "?k%20y=-._~"},
        {{{"u", "\xC3\xBC"}}, "?u=%C3%BC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CombineQueryParams(c.params), c.query);
    }
    // An empty key breaks a precondition and asserts, even though its value is present.
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([] { static_cast<void>(CombineQueryParams({{"", "1"}})); }), L"!p.first.empty()");
}

TEST(WsQueryTest, HostHeaderBracketsIpv6) {
    EXPECT_EQ(MakeHostHeader(ObNet::HostAddr("127.0.0.1", 80)), "127.0.0.1:80");
    // The brackets keep the colons of the address apart from the one before the port. The port is
    // written even when it is 80, as above.
    EXPECT_EQ(MakeHostHeader(ObNet::HostAddr("::1", 8080)), "[::1]:8080");
}

TEST(WsDataTest, TextAndBinaryMessages) {
    // The braces matter: with std::wstring() this line would declare a function instead of an
    // object. A text of length zero still counts as text.
    const WsData emptyText(std::wstring{});
    EXPECT_TRUE(emptyText.m_isTextMessage);
    EXPECT_EQ(emptyText.GetTextMessage(), L"");

    const Utils::ByteArray bytes(std::string("abc"));
    const WsData binary(bytes);
    const WsData copy = binary;  // NOLINT(performance-unnecessary-copy-initialization): the copy is the test
    EXPECT_EQ(copy.GetBinaryData().Data(), bytes.Data());  // shared, not duplicated
    // The same three letters as text and as bytes are different messages; the form takes part in
    // the comparison.
    EXPECT_NE(WsData(std::wstring(L"abc")), binary);
    EXPECT_EQ(WsData(Utils::ByteArray()), WsData(Utils::ByteArray(std::size_t{4})));

    Testing::AssertionCatcher catcher;
    // Asking for the wrong form asserts instead of converting, in both directions.
    EXPECT_EQ(catcher.Catch([&] { static_cast<void>(binary.GetTextMessage()); }), L"m_isTextMessage");
    EXPECT_EQ(catcher.Catch([&] { static_cast<void>(emptyText.GetBinaryData()); }), L"!m_isTextMessage");
}

TEST(WsTextCodecTest, InvalidSequencesAreLeftOutAndReported) {
    struct Case {
        std::string bytes;
        std::wstring text;
        bool valid;
    };
    // An invalid part is dropped and the rest is kept: a, FF, b gives "ab", and a lead byte cut
    // off at the end gives "a". The literal with FF is split because the following b would
    // otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"", L"", true},
        {"plain", L"plain", true},
        {"h\xC3\xA9llo", L"h\u00e9llo", true},
        {"\xF0\x9F\x98\x80", L"\U0001F600", true},
        {"a\xFF" "b", L"ab", false},
        {"a\xC3", L"a", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a decoder that leaves the flag
        // unwritten fails.
        bool valid = !c.valid;
        EXPECT_EQ(DecodeTextMessage(c.bytes, valid), c.text);
        EXPECT_EQ(valid, c.valid);
    }
}

// A text keeps the form it was made in and makes the other once, shared by its copies.
TEST(WsDataTest, ATextMadeInEitherFormReadsTheSameInBoth) {
    const WsData wide(std::wstring(L"h\u00e9llo \U0001F600"));
    const WsData utf8 = WsData::FromUtf8("h\xC3\xA9llo \xF0\x9F\x98\x80");
    EXPECT_TRUE(utf8.IsText());
    EXPECT_EQ(wide.GetTextUtf8(), "h\xC3\xA9llo \xF0\x9F\x98\x80");
    EXPECT_EQ(utf8.GetTextMessage(), L"h\u00e9llo \U0001F600");
    // Two texts are equal by content, although one was made from wide characters and the other
    // from UTF-8.
    EXPECT_EQ(wide, utf8);
    EXPECT_NE(WsData::FromUtf8("other"), utf8);
    const WsData copy = utf8;  // NOLINT(performance-unnecessary-copy-initialization): the copy is the test
    // Equal data pointers mean one string object, not two equal ones. Here the wide form existed
    // before the copy was taken; the threaded test below covers copies taken before it is made.
    EXPECT_EQ(copy.GetTextMessage().data(), utf8.GetTextMessage().data());  // made once, shared
    EXPECT_EQ(WsData::FromUtf8("").GetTextMessage(), L"");
}

// Copies of one message go to several threads: the first readers of the other form, at
// once, all get the one text made (ThreadSanitizer watches the making).
TEST(WsDataTest, ThreadsReadingTheOtherFormAtOnceShareOneText) {
    // The other form is made once per message, so each message gives a single chance for a race;
    // fresh messages in every round repeat it.
    for (int round = 0; round < 20; ++round) {
        const WsData wide(std::wstring(L"h\u00e9llo ") + std::to_wstring(round));
        const WsData utf8 = WsData::FromUtf8("h\xC3\xA9llo " + std::to_string(round));
        std::atomic<int> ready{0};
        // Sized up front so that each thread writes its own element and no lock is needed.
        std::vector<const std::string*> utf8Seen(4);
        std::vector<const std::wstring*> wideSeen(4);
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < utf8Seen.size(); ++i) {
            // The copies are captured on the test thread before either conversion has happened,
            // and i by value because the loop moves on. The rest is captured by reference, which
            // holds because the threads are joined within the round.
            readers.emplace_back([&, i, wideCopy = wide, utf8Copy = utf8] {
                // Each reader reports in and spins until all four have, so that the first
                // conversions start close together.
                ready.fetch_add(1);
                while (ready.load() < static_cast<int>(utf8Seen.size())) std::this_thread::yield();
                utf8Seen[i] = &wideCopy.GetTextUtf8();
                wideSeen[i] = &utf8Copy.GetTextMessage();
            });
        }
        // Joining comes before the reads below: it makes the threads' writes to both vectors
        // visible here.
        for (std::thread& reader : readers) reader.join();
        for (std::size_t i = 0; i < utf8Seen.size(); ++i) {
            // Addresses are compared with those of the originals, so a reader that got its own
            // equal text would fail. The originals are still alive, which keeps the noted
            // addresses valid.
            EXPECT_EQ(utf8Seen[i], &wide.GetTextUtf8());
            EXPECT_EQ(wideSeen[i], &utf8.GetTextMessage());
        }
        EXPECT_EQ(wide.GetTextUtf8(), "h\xC3\xA9llo " + std::to_string(round));
        EXPECT_EQ(utf8.GetTextMessage(), L"h\u00e9llo " + std::to_wstring(round));
    }
}

// A received text travels as the bytes of its frame when they are valid UTF-8, and as the
// decoded text otherwise: either way the owner reads what decoding gives.
TEST(WsTextCodecTest, AReceivedTextKeepsItsBytesOnlyWhenEveryByteIsValid) {
    const std::string ascii32(32, 'a');
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The overlong rows spell "/" (2F) in two and three bytes, ED A0 80 would be U+D800, and F4 90
    // 80 80 would be U+110000, one past the limit. The stray byte follows 32 good ones, so
    // checking just the start of a long text is not enough.
    const Case cases[] = {
        {"empty", "", true},
        {"ascii over two blocks", ascii32, true},
        {"two-byte form", "h\xC3\xA9llo", true},
        {"four-byte form", "\xF0\x9F\x98\x80", true},
        {"stray byte after a block", ascii32 + "\xFF", false},
        {"cut sequence", "a\xC3", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool decodedValid = !c.valid;
        // Plain decoding serves as the reference; TextMessageOf has to report the same validity
        // and yield the same wide text.
        const std::wstring decoded = DecodeTextMessage(c.bytes, decodedValid);
        bool valid = !c.valid;
        const WsData message = TextMessageOf(c.bytes, valid);
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ(decodedValid, c.valid);
        EXPECT_EQ(message.GetTextMessage(), decoded);
        // For invalid input the UTF-8 form is the decoded text encoded again, not the bytes
        // received: "a" followed by C3 reads back as "a".
        EXPECT_EQ(message.GetTextUtf8(), c.valid ? c.bytes : Utils::WideToUtf8(decoded));
    }
}

// Every process that carries the transports has the two platform nodes right under the root.
TEST(WsLogNodesTest, PlatMediaAndPlatNetAreChildrenOfTheRoot) {
    const std::string levels = ObLog::Root().DumpLevels(false);
    // The newline in front and the space behind make the whole name match, so a longer name or a
    // node deeper in the tree does not count. "R." directly before the name is what shows it to be
    // a child of the root.
    for (const char* name : {"R.PlatMedia ", "R.PlatNet "}) {
        EXPECT_NE(levels.find(std::string("\n") + name), std::string::npos) << name << " missing from:\n" << levels;
    }
}

}  // namespace
