#pragma once

// Runs session-layer connections on a message thread of their own and records what they do:
// the chunks each hands its transport and the events its user hears. The test thread waits
// on the journal with a bound, never for a fixed time.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ObLogV2/ObLogRootV2.h"
#include "SessTranspLayer/StlConnection.h"
#include "StlBytes.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace StlTest {

using namespace SessTranspLayer;

// Time-outs of the tests: short, and all of them from the config.
inline StlConfig ShortConfig(int mode) {
    StlConfig c;
    c.m_mode = mode;
    c.m_maxPacketSize = 1024;
    c.m_respTimeoutMs = 100;
    c.m_pingPeriodMs = 150;
    c.m_fragTimeoutEnabled = false;
    c.m_fragTimeoutMs = 100;
    return c;
}

constexpr std::chrono::milliseconds c_patience{10000};

// What happened, in order, readable from any thread.
class Journal {
public:
    void Add(std::string line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
        m_cond.notify_all();
    }
    // Wakes the waiters to test their condition again.
    void Poke() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cond.notify_all();
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Whether pred held within the patience.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, c_patience, [&] { return pred(m_lines); });
    }
    bool WaitCount(const std::string& line, std::size_t count) {
        return WaitFor([&](const std::vector<std::string>& lines) {
            return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= count;
        });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::string> m_lines;
};

// The transport and the user of one connection. Sent chunks are kept; received ones are
// handed in by the test through Deliver (on the thread).
class Endpoint : public IStlTransport, public IStl2Owner {
public:
    explicit Endpoint(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}

    bool IsConnected() override { return true; }
    void SetUser(IStlTransport2Owner& owner) override { m_user = &owner; }
    void Send(const Utils::ByteArray& data) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.push_back(data);
        }
        m_journal.Add(m_name + " sent " + std::to_string(data.Size()));
    }

    void Connected(std::uint64_t) override { m_journal.Add(m_name + " Connected"); }
    void ReceiveData(const Utils::ByteArray& data, std::uint64_t) override {
        m_journal.Add(m_name + " Data " + AsText(data));
    }
    void Disconnected(DiscCause cause, std::uint64_t) override {
        m_journal.Add(m_name + " Disc " + cause.ToString());
        if (m_onDisconnected) m_onDisconnected();
    }
    // Run inside the Disconnected notice, as an owner that reacts at once would (on the thread).
    void OnDisconnected(std::function<void()> fn) { m_onDisconnected = std::move(fn); }

    std::vector<Utils::ByteArray> Sent() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    std::vector<StlPacket> SentPackets() const { return ParseAll(Sent()); }
    IStlTransport2Owner& User() { return *m_user; }

private:
    Journal& m_journal;
    const std::string m_name;
    IStlTransport2Owner* m_user = nullptr;
    std::function<void()> m_onDisconnected;
    mutable std::mutex m_mutex;
    std::vector<Utils::ByteArray> m_sent;
};

// A message thread for one test; connections are made and destroyed on it.
class StlThreadTest : public ::testing::Test {
protected:
    StlThreadTest()
        : m_runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "StlUnitTest"),
                   [this](iCore::MsgThread& thread) { m_thread = &thread; }) {}

    // Before the fixture's members go: the connections still call their endpoints.
    void TearDown() override {
        OnThread([this] { m_conns.clear(); });
    }

    void OnThread(const std::function<void()>& fn) { iCore::MsgThreadFnBlocked(*m_thread, fn); }

    StlConnection& Make(const StlConfig& config, Endpoint& endpoint) {
        StlConnection* made = nullptr;
        OnThread([&] {
            m_conns.push_back(std::make_unique<StlConnection>(config, ObLog::Root(), endpoint, endpoint));
            made = m_conns.back().get();
        });
        return *made;
    }

    void Deliver(Endpoint& to, const Utils::ByteArray& chunk) {
        OnThread([&] { to.User().OnTransportData(chunk); });
    }

    Journal m_journal;
    iCore::MsgThread* m_thread = nullptr;
    std::vector<std::unique_ptr<StlConnection>> m_conns;  // on the thread only

private:
    iCore::ThreadRunnerFunc m_runner;
};

}  // namespace StlTest
