// The four scripted scenarios of the session-layer rig.

#include "Tests/SessTranspLayerTests/StlFlowChecks.h"

#include <fmt/xchar.h>

#include "Tests/SessTranspLayerTests/StlRig.h"
#include "Utils/Random.h"
#include "Utils/StringUtils.h"

namespace SessTranspLayerTests {

namespace {

using SessTranspLayer::DiscCause;

// Side is 1 for the client and 0 for the server. The cause text is narrow and has to be widened
// for the wide format string.
std::wstring UnexpectedDisconnect(int side, DiscCause cause) {
    return fmt::format(L"Unexpected disconnect. Side:{} Cause:{}", side, Utils::AnsiToWide(cause.ToString()));
}

// Two large payloads echoed back (each crosses the block size), then a requested disconnect.
class TestMainFlow : public TestBase {
public:
    // SetFlow accepts only current + 1, so the enumerators must stay consecutive and in the order
    // of the scenario.
    enum St { st0, st1, st2, st3, st4, stOutOfSequence };

    // Blocks are limited to 1024 bytes, so a payload of 2560 needs at least three of them.
    explicit TestMainFlow(bool* pOk) : TestBase(pOk, 1024, 5000, 300, false) {
        Utils::Random random;
        m_data1 = RandomBytes(random);
        m_data2 = RandomBytes(random);
    }

    // Finish stores this value as the result, so a time-out before st4 counts as a failure.
    bool IsComplete() const override { return m_st == st4; }

    void LoopConnected() override {
        // Both payloads go out without waiting for an echo, so the echoes must return in the same
        // order. The link delivers on a later turn, so m_st is st1 before the first one can
        // arrive.
        GetLoop().Cli().SendData(m_data1);
        GetLoop().Cli().SendData(m_data2);
        SetFlow(m_st, st1);
    }

    void LoopRetData(const Utils::ByteArray& data) override {
        if (m_st == st1) {
            if (data == m_data1) {
                SetFlow(m_st, st2);
            } else {
                Finish(L"wrong data1");
            }
        } else if (m_st == st2) {
            if (data == m_data2) {
                // Posted so that the session is not closed from inside its own receive callback;
                // m_st is already st3 when the disconnect starts.
                PostLambda([this] { GetLoop().Disconnect(); });
                SetFlow(m_st, st3);
            } else {
                Finish(L"wrong data2");
            }
        } else {
            // From st0 or st3 the jump to stOutOfSequence (5) is more than one step, so SetFlow
            // finishes with "unexpected event".
            SetFlow(m_st, stOutOfSequence);
        }
    }

    // Valid from st3 only; a completed disconnect at an earlier state is more than one step away
    // and fails the flow.
    void LoopDiscComplete() override { SetFlow(m_st, st4); }

private:
    static Utils::ByteArray RandomBytes(Utils::Random& random) {
        constexpr std::size_t c_size = 2560;
        Utils::ByteArray data(c_size);
        while (data.Size() < c_size) {
            const auto byte = static_cast<unsigned char>(random.Next(256));
            data.Append(&byte, 1, false);
        }
        return data;
    }

    St m_st = st0;
    Utils::ByteArray m_data1;
    Utils::ByteArray m_data2;
};

// The client's connection requests are held back for 600 ms; the late repetitions must not
// end the session that the first one opens.
class TestConnectAfterSrvStartWithDelay : public TestBase {
public:
    enum St { st0, st1, st2 };

    explicit TestConnectAfterSrvStartWithDelay(bool* pOk) : TestBase(pOk, 1024, 6000, 200, true) {
        // 600 ms is three times the 200 ms response time-out given to the base. Flush releases
        // everything written until then in one go, and later writes pass straight through.
        PostDelayed([this] { GetLoop().CliTransport().Flush(); }, 600, false);
    }

    bool IsComplete() const override { return m_st == st2; }

    void LoopConnected() override {
        SetFlow(m_st, st1);
        // Stays in st1 for another 600 ms to give the late requests time to do harm. A second
        // LoopConnected in that time would ask for st1 again and fail.
        PostDelayed([this] { SetFlow(m_st, st2); }, 600, false);
    }

    void LoopDisconnected(DiscCause cause, bool clientSide) override {
        // Disconnects before the session opens are ignored; only one during the watch in st1 fails
        // the scenario.
        if (m_st == st1) Finish(UnexpectedDisconnect(clientSide ? 1 : 0, cause));
    }

private:
    St m_st = st0;
};

// A transport error on each side in turn, each followed by a new session.
class TestResetNewSessionAfterTrErr : public TestBase {
public:
    // Runs st0 to st3 for the client's error and st3 to st6 for the server's; the last connect
    // leads to st7.
    enum St { st0, st1, st2, st3, st4, st5, st6, st7 };

    explicit TestResetNewSessionAfterTrErr(bool* pOk) : TestBase(pOk, 64, 5000, 300, false) {}

    bool IsComplete() const override { return m_st == st7; }

    void LoopConnected() override {
        if (m_st == st0) {
            // The state moves first because GenErr reports the error within the call, so
            // LoopDisconnected may run before it returns.
            SetFlow(m_st, st1);
            GetLoop().GenErr(1, 0);
        } else if (m_st == st3) {
            SetFlow(m_st, st4);
            GetLoop().GenErr(0, 0);
        } else if (m_st == st6) {
            SetFlow(m_st, st7);
        }
    }

    void LoopDisconnected(DiscCause, bool clientSide) override {
        // The side with the error must report first, then its peer. Other events are passed over;
        // if the awaited one never comes, the 5000 ms time-out ends the run as incomplete.
        if (m_st == st1 && clientSide) {
            SetFlow(m_st, st2);
        } else if (m_st == st2 && !clientSide) {
            SetFlow(m_st, st3);
        } else if (m_st == st4 && !clientSide) {
            SetFlow(m_st, st5);
        } else if (m_st == st5 && clientSide) {
            SetFlow(m_st, st6);
        }
    }

    // This scenario sends no payload and requests no disconnect, so either callback is an error.
    void LoopRetData(const Utils::ByteArray&) override { Finish(L"Unexpected LoopRetData"); }
    void LoopDiscComplete() override { Finish(L"Unexpected LoopDiscComplete"); }

private:
    St m_st = st0;
};

// After the client's transport fails, the server must notice the client's new session.
class TestChangeSrvSession : public TestBase {
public:
    enum St { st0, st1, st2, st3, st4 };

    explicit TestChangeSrvSession(bool* pOk) : TestBase(pOk, 128, 5000, 300, false) {}

    bool IsComplete() const override { return m_st == st4; }

    void LoopConnected() override {
        if (m_st == st0) {
            SetFlow(m_st, st1);
            // Only the client's transport fails. The server's stub reports nothing, so the server
            // has to find out from what the client sends next.
            GetLoop().GenErr(1, 0);
        } else if (m_st == st3) {
            SetFlow(m_st, st4);
        }
    }

    void LoopDisconnected(DiscCause cause, bool clientSide) override {
        if (m_st == st1 && clientSide) {
            // Stricter than the scenario above: the client must report first, then the server with
            // dcWrongHeader, and anything else fails at once.
            SetFlow(m_st, st2);
        } else if (m_st == st2 && !clientSide && cause.CastToInt() == DiscCause::dcWrongHeader) {
            SetFlow(m_st, st3);
        } else {
            // Names the client whichever side reported, as the scenario always has.
            Finish(fmt::format(L"Unexpected disconnect. Side:{} Cause:{}", L"Cli", Utils::AnsiToWide(cause.ToString())));
        }
    }

private:
    St m_st = st0;
};

}  // namespace

// Each Run builds a new rig on its own thread. A failure leaves as an exception, so the scenarios
// after it do not run.
void RunFlowScenarios() {
    Run<TestMainFlow>();
    Run<TestResetNewSessionAfterTrErr>();
    Run<TestConnectAfterSrvStartWithDelay>();
    Run<TestChangeSrvSession>();
}

}  // namespace SessTranspLayerTests
