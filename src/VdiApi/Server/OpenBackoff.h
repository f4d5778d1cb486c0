#pragma once

// When the next try to open a channel may go out. Each open through a remoting stack's
// library asks the client for the channel (and may print a line of that stack's own), so
// failing opens are spaced out: after a failure the next waits c_firstDelay, then twice as
// long after each further one, up to c_maxDelay; an open that succeeds starts over. It also
// remembers the error code of the last failure, so that each new reason is logged once.
//
// And it counts the dynamic opens such a library gave up while it waited for the client's
// answer (xrdp waits 500 ms): the client may still get that channel a little later, and it
// then stays open at the client and at the remoting stack until this process ends or that
// client goes (FreeRDP 2 cannot close it, and no handle of ours leads to it). A failed
// dynamic open that took c_lateOpen or more counts as such; after c_mostLateOpens of them no
// more dynamic opens go out from this backoff (the static channel is still tried), so that a
// client that always answers late cannot make a long-lived process gather channels without
// bound. The count is the client's: it starts again when a channel opens, and when the
// session's client is another than the one the count was made with (the channels it counts
// went with that client), as far as the client source tells (xrdp's: XrdpClient.h).
//
//     if (!backoff.Due()) return nullptr;
//     handle = Open();
//     handle ? backoff.Succeeded() : backoff.Failed();

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace VdiApi::Server {

class OpenBackoff {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The session's client connection now; empty when none or unknown.
    using ClientSource = std::function<std::optional<std::uint64_t>()>;

    static constexpr std::chrono::milliseconds c_firstDelay{100};
    static constexpr std::chrono::milliseconds c_maxDelay{3200};
    static constexpr std::chrono::milliseconds c_lateOpen{400};
    static constexpr int c_mostLateOpens = 32;

    // clock: the time the delays are measured by (empty: the steady clock); client: who the
    // session's client is (empty: XrdpClientConnection).
    explicit OpenBackoff(Clock clock = {}, ClientSource client = {});

    // Whether an open may be tried now.
    [[nodiscard]] bool Due() const;
    void Failed();
    // A channel opened: the spacing and the late count start over.
    void Succeeded();
    // Whether a failure with this error code is news: the first one, or one whose code
    // differs from the failure's before (0 too: an open that failed without a system error
    // is logged with what is known of it); remembers it.
    [[nodiscard]] bool NewFailureCode(std::uint32_t code);

    // The time by the backoff's clock.
    std::chrono::steady_clock::time_point Now() const { return m_clock(); }
    // A failed dynamic open that took this long; true when it is the one that used up the
    // late opens (dynamic opens stop with it). A late one is the session's client's now.
    bool DynamicOpenFailed(std::chrono::steady_clock::duration took);
    // Fewer than c_mostLateOpens dynamic opens were given up late.
    bool DynamicOpensAllowed() const { return m_lateOpens < c_mostLateOpens; }
    // Before a dynamic open: while late opens are counted, whether the session's client is
    // another than the one of the last of them (or none, or one after none); if so the count
    // starts over. Asks the client source only while something is counted.
    bool ClientChanged();
    int LateOpens() const { return m_lateOpens; }

    // The wait after the last failure; zero when the last open succeeded or none was tried.
    std::chrono::milliseconds Delay() const { return m_delay; }

private:
    Clock m_clock;
    ClientSource m_client;
    std::chrono::milliseconds m_delay{0};
    std::chrono::steady_clock::time_point m_next{};
    std::optional<std::uint32_t> m_lastFailureCode;
    int m_lateOpens = 0;
    std::optional<std::uint64_t> m_lateOpensClient;  // the client of the last late open counted
};

}  // namespace VdiApi::Server
