// velorin-media-echo: a stand-in for the endpoint side's media process. It connects to the
// bridge's WebSocket server at 127.0.0.1 on the port of --ws-port=<n> (other arguments are
// ignored, as the real process's switches mean nothing here), answers each "recv" with a
// "send" of "echo: " followed by the received data that names the "recv" it answers by its
// "id_orig", and exits 0 once the connection is closed. The answer's id is that "id_orig" too
// (the id of the send it echoes, so that the answer that comes back names it; its own count
// where the "recv" has none); with --own-sends the stand-in numbers every "send" it writes
// from 0 instead, as a media process numbering its own messages does, and writes one of its
// own ("own: <n>") before each echo; with --unnamed-answers its echoes carry no "id_orig" and
// are numbered by itself from 0, as a media process that does not name the texts it answers
// writes them. It prints a start line
// ("connected to ...") and an end line ("closed: <reason>, N messages, M answered"), nothing
// per message unless --print-messages asks for one short line each (its type, id and length):
// it shares the console of the process that starts it, which a line per message flooded.
// --print-refused adds, before the end line, the "id_orig"s of the "error"s it got (the bridge
// refusing its answers), as ranges: "refused: 3-7 12" ("refused: none").
// --talk-only makes it a far side that answers nothing: instead of echoes it sends one "send"
// of its own a second, whether messages come or not, numbered from 0 by itself, whose data is
// "talk: <n>", n the "recv"s it has got so far.
// A connection that cannot be made is one line on standard error ("velorin-media-echo: cannot
// connect to ...: <reason>", the system's text only) and exit 1.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <chrono>
#include <functional>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;

bool HasArg(int argc, char* argv[], std::string_view wanted) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == wanted) return true;
    }
    return false;
}

std::optional<unsigned short> PortFromArgs(int argc, char* argv[]) {
    constexpr std::string_view prefix = "--ws-port=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.substr(0, prefix.size()) != prefix) continue;
        const std::string digits(arg.substr(prefix.size()));
        char* end = nullptr;
        const long port = std::strtol(digits.c_str(), &end, 10);
        if (digits.empty() || *end != '\0' || port < 1 || port > 65535) return std::nullopt;
        return static_cast<unsigned short>(port);
    }
    return std::nullopt;
}

// "message: <type> id <id>, <n> bytes" ("?" for what the text lacks or is no JSON object).
std::string Summary(const json::value* msg, std::size_t length) {
    std::string type = "?";
    std::string id = "?";
    if (msg != nullptr && msg->is_object()) {
        const json::object& obj = msg->as_object();
        if (const json::value* t = obj.if_contains("type"); t && t->is_string()) type = t->as_string();
        if (const json::value* i = obj.if_contains("id"); i && !i->is_null()) id = json::serialize(*i);
    }
    return "message: " + type + " id " + id + ", " + std::to_string(length) + " bytes";
}

// One write per line: the stand-in shares its output with the process that started it, and a
// line written in pieces (as std::cerr writes each part of an expression) let that process's
// own line land inside it.
void PrintLine(std::ostream& out, const std::string& line) { out << (line + '\n') << std::flush; }

// A "send" of the stand-in's own, numbered id.
std::string OwnSend(std::int64_t id) {
    json::object own;
    own["ver"] = "1.1";
    own["type"] = "send";
    own["id"] = id;
    own["data"] = "own: " + std::to_string(id);
    return json::serialize(own);
}

// The answer to a "recv" message, or nothing for any other message; its id is the "recv"'s
// "id_orig" unless ownIds, and it names that "id_orig" unless unnamed (then its id is id).
std::optional<std::string> Answer(const json::value* msg, std::int64_t id, bool ownIds, bool unnamed = false) {
    if (msg == nullptr || !msg->is_object()) return std::nullopt;
    const json::object& obj = msg->as_object();
    const json::value* type = obj.if_contains("type");
    const json::value* data = obj.if_contains("data");
    if (!type || !type->is_string() || type->as_string() != "recv" || !data) return std::nullopt;
    const std::string dataText = data->is_string() ? std::string(data->as_string()) : json::serialize(*data);
    json::object reply;
    reply["ver"] = "1.1";
    reply["type"] = "send";
    const json::value* origin = obj.if_contains("id_orig");
    const bool named = !unnamed && origin != nullptr && origin->is_int64();
    reply["id"] = named && !ownIds ? origin->as_int64() : id;
    if (named) reply["id_orig"] = origin->as_int64();
    reply["data"] = "echo: " + dataText;
    return json::serialize(reply);
}

// A "send" of the stand-in's own, numbered by itself: what a talking far side says.
std::string Talk(std::int64_t id, std::uint64_t recvs) {
    json::object talk;
    talk["ver"] = "1.1";
    talk["type"] = "send";
    talk["id"] = id;
    talk["data"] = "talk: " + std::to_string(recvs);
    return json::serialize(talk);
}

// The "id_orig" of an "error", or nothing for any other message.
std::optional<std::int64_t> RefusedId(const json::value* msg) {
    if (msg == nullptr || !msg->is_object()) return std::nullopt;
    const json::object& obj = msg->as_object();
    const json::value* type = obj.if_contains("type");
    const json::value* origin = obj.if_contains("id_orig");
    if (!type || !type->is_string() || type->as_string() != "error" || !origin || !origin->is_int64()) {
        return std::nullopt;
    }
    return origin->as_int64();
}

// "refused: 3-7 12", the ids in the order they came, runs of consecutive ones joined.
std::string RefusedLine(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return "refused: none";
    std::string line = "refused:";
    for (std::size_t i = 0; i < ids.size();) {
        std::size_t j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
        line += " " + std::to_string(ids[i]);
        if (j > i) line += "-" + std::to_string(ids[j]);
        i = j + 1;
    }
    return line;
}

}  // namespace

int main(int argc, char* argv[]) {
    const auto port = PortFromArgs(argc, argv);
    if (!port) {
        PrintLine(std::cerr,
                  "usage: velorin-media-echo --ws-port=<port> [--print-messages] [--print-refused] "
                  "[--own-sends] [--unnamed-answers] [--talk-only] [ignored...]");
        return 2;
    }
    const bool printMessages = HasArg(argc, argv, "--print-messages");
    const bool printRefused = HasArg(argc, argv, "--print-refused");
    const bool talkOnly = HasArg(argc, argv, "--talk-only");
    const bool ownSends = HasArg(argc, argv, "--own-sends");
    const bool unnamedAnswers = HasArg(argc, argv, "--unnamed-answers");
    const std::string address = "127.0.0.1:" + std::to_string(*port);
    try {
        asio::io_context ioc;
        beast::websocket::stream<asio::ip::tcp::socket> ws(ioc);
        const asio::ip::tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"), *port);
        // Its reason alone: the library's own text of a failure names its source file too.
        boost::system::error_code connectError;
        ws.next_layer().connect(server, connectError);
        if (connectError) {
            PrintLine(std::cerr, "velorin-media-echo: cannot connect to " + address + ": " + connectError.message());
            return 1;
        }
        // Each answer goes out at once, as a media process's do: with Nagle's algorithm an
        // answer waited for the acknowledgement of the one before, which the bridge's side
        // delays until it has something to send, so an application sending every few
        // milliseconds got each answer one send late.
        ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
        // The bridge hands on a message's data up to its end-to-end limit (just under 8 MiB),
        // which JSON escapes may make several times longer: Beast's default of 16 MiB is not
        // enough, the bridge's own legs read up to 64 MiB.
        ws.read_message_max(std::size_t(64) << 20);
        ws.handshake(address, "/", connectError);
        if (connectError) {
            PrintLine(std::cerr, "velorin-media-echo: cannot connect to " + address + ": " + connectError.message());
            return 1;
        }
        PrintLine(std::cout, "connected to " + address);
        std::int64_t nextId = 0;  // the answers written
        std::int64_t ownId = 0;   // with ownSends: every "send" written, its own ones included
        std::uint64_t messages = 0;
        std::vector<std::int64_t> refused;
        const auto closed = [&](const boost::system::error_code& ec) {
            if (printRefused) PrintLine(std::cout, RefusedLine(refused));
            PrintLine(std::cout, "closed: " + ec.message() + ", " + std::to_string(messages) + " messages, " +
                                     std::to_string(nextId) + " answered");
            return 0;
        };
        if (talkOnly) {
            // A read and a write may each be under way at once: the reads go on while it talks.
            std::uint64_t recvs = 0;
            boost::system::error_code end;
            beast::flat_buffer buffer;
            asio::steady_timer timer(ioc);
            std::string talk;
            std::function<void()> read = [&] {
                ws.async_read(buffer, [&](const boost::system::error_code& ec, std::size_t) {
                    if (ec) {
                        end = ec;
                        timer.cancel();
                        return;
                    }
                    ++messages;
                    const std::string text = beast::buffers_to_string(buffer.data());
                    buffer.consume(buffer.size());
                    boost::system::error_code parseError;
                    const json::value msg = json::parse(text, parseError);
                    const json::value* parsed = parseError ? nullptr : &msg;
                    if (printMessages) PrintLine(std::cout, Summary(parsed, text.size()));
                    if (const auto id = RefusedId(parsed)) refused.push_back(*id);
                    if (Answer(parsed, 0, false)) ++recvs;
                    read();
                });
            };
            std::function<void()> tick = [&] {
                timer.expires_after(std::chrono::seconds(1));
                timer.async_wait([&](const boost::system::error_code& ec) {
                    if (ec || end) return;
                    talk = Talk(nextId, recvs);
                    ws.text(true);
                    ws.async_write(asio::buffer(talk), [&](const boost::system::error_code& writeError, std::size_t) {
                        if (writeError) return;  // the read tells the end
                        ++nextId;
                        tick();
                    });
                });
            };
            read();
            tick();
            ioc.run();
            return closed(end);
        }
        for (;;) {
            beast::flat_buffer buffer;
            boost::system::error_code ec;
            ws.read(buffer, ec);
            if (ec) return closed(ec);
            ++messages;
            const std::string text = beast::buffers_to_string(buffer.data());
            boost::system::error_code parseError;
            const json::value msg = json::parse(text, parseError);
            const json::value* parsed = parseError ? nullptr : &msg;
            if (printMessages) PrintLine(std::cout, Summary(parsed, text.size()));
            if (const auto id = RefusedId(parsed)) refused.push_back(*id);
            if (const auto reply = Answer(parsed, ownSends ? ownId + 1 : nextId, ownSends, unnamedAnswers)) {
                ws.text(true);
                if (ownSends) {
                    ws.write(asio::buffer(OwnSend(ownId)), ec);
                    if (ec) return closed(ec);
                    ownId += 2;
                }
                ws.write(asio::buffer(*reply), ec);
                if (ec) return closed(ec);
                ++nextId;
            }
        }
    } catch (const boost::system::system_error& e) {
        PrintLine(std::cerr, "velorin-media-echo: " + e.code().message());
        return 1;
    } catch (const std::exception& e) {
        PrintLine(std::cerr, std::string("velorin-media-echo: ") + e.what());
        return 1;
    }
}
