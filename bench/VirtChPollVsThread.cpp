// Receive throughput of the virtual-channel transport: its poller drains an in-memory
// channel that always holds one more 1590-byte chunk and hands every chunk to an owner on
// a message thread of its own. Beside it, a bare std::thread reads the same kind of
// channel into a mutex and condition-variable queue (bounded at the same 4 MiB) that a
// consumer thread drains. Each side: the best of three rounds. Then the rate of the
// paced design, one read per 50 ms tick.
//   VirtChPollVsThread [seconds per round, above 0, at most 60]

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "BenchEnv.h"
#include "BenchLogs.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/ByteArray.h"
#include "VdiCommon/VdiServer.h"
#include "VdiCommon/VirtChDriver.h"
#include "iCore/MsgThreadFn.h"
#include "iCore/ThreadRunnerFunc.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t c_chunk = 1590;
constexpr int c_rounds = 3;

// A channel that is never empty: every read gives a fresh chunk (the reader owns it).
class FullChannel : public VdiCommon::IChannelHandle {
public:
    std::size_t GetBufferSize() override { return c_chunk; }
    VdiCommon::ReadChannelRes ReadChannel() override {
        VdiCommon::ReadChannelRes res;
        res.m_data = Utils::ByteArray(m_bytes, c_chunk, c_chunk);
        return res;
    }
    VdiCommon::SendDataRes SendPacket(const Utils::ByteArray&) override { return VdiCommon::SendDataRes::Ok; }

private:
    unsigned char m_bytes[c_chunk] = {};
};

double MBps(std::uint64_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

// Bytes taken by the consumer in `seconds`, measured from the first byte on.
double MeasureWhile(const std::atomic<std::uint64_t>& taken, double seconds) {
    while (taken.load() == 0) std::this_thread::yield();
    const std::uint64_t from = taken.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return MBps(taken.load() - from, Clock::now() - start);
}

// Ours: the transport and its owner on a message thread.
class Owner : public VdiCommon::ILowLevelTransportEvents {
public:
    void OnTransportEvent(bool, std::size_t) override {}
    void OnDataRecv(const Utils::ByteArray& data) override { m_taken.fetch_add(data.Size(), std::memory_order_relaxed); }
    std::atomic<std::uint64_t> m_taken{0};
};

double Ours(double seconds) {
    Owner owner;
    iCore::MsgThread* thread = nullptr;
    iCore::ThreadRunnerFunc runner(iCore::ThreadRunnerFuncProfile(iCore::RunnerDestructor::Stop, "BenchOwner"),
                                   [&](iCore::MsgThread& t) { thread = &t; });
    std::unique_ptr<VdiCommon::ILowLevelTransport> transport;
    iCore::MsgThreadFnBlocked(*thread, [&] {
        VdiCommon::VdiServerEnv env{*thread, ObLog::Root(), &owner,
                                    [] { return boost::make_optional(VdiCommon::VdiInfo{}); },
                                    [](ObLogV2::Log&) { return std::make_unique<FullChannel>(); }};
        transport = VdiCommon::CreateVirtualChannelLLTransport(env);
        transport->Start();
    });
    const double rate = MeasureWhile(owner.m_taken, seconds);
    iCore::MsgThreadFnBlocked(*thread, [&] { transport.reset(); });
    return rate;
}

// Theirs: a reader thread, a bounded queue, a consumer thread.
double Theirs(double seconds) {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Utils::ByteArray> queue;
    std::size_t queuedBytes = 0;
    bool stop = false;
    std::atomic<std::uint64_t> taken{0};
    std::thread reader([&] {
        FullChannel channel;
        for (;;) {
            VdiCommon::ReadChannelRes res = channel.ReadChannel();
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return stop || queuedBytes <= VdiCommon::VirtChDriver::c_maxUnconsumed; });
            if (stop) return;
            queuedBytes += res.m_data.Size();
            queue.push_back(std::move(res.m_data));
            changed.notify_all();
        }
    });
    std::thread consumer([&] {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return stop || !queue.empty(); });
            if (stop) return;
            const Utils::ByteArray data = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= data.Size();
            changed.notify_all();
            lock.unlock();
            taken.fetch_add(data.Size(), std::memory_order_relaxed);
        }
    });
    const double rate = MeasureWhile(taken, seconds);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        changed.notify_all();
    }
    reader.join();
    consumer.join();
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchEnv::PrivateLog privateLog;
    double seconds = 1;
    if (argc > 2 || (argc == 2 && ((seconds = std::atof(argv[1])) <= 0 || seconds > 60))) {
        std::fprintf(stderr, "usage: VirtChPollVsThread [seconds per round, above 0, at most 60]\n");
        return 2;
    }
    double ours = 0;
    double theirs = 0;
    for (int round = 0; round < c_rounds; ++round) {  // alternating, so load changes hit both
        ours = std::max(ours, Ours(seconds));
        theirs = std::max(theirs, Theirs(seconds));
    }
    const double paced = c_chunk * (1000.0 / VdiCommon::VirtChDriver::c_tickMs) / 1e6;
    std::printf("receive through the poller (ours):         %10.1f MB/s\n", ours);
    std::printf("bare thread and condvar queue (theirs):    %10.1f MB/s\n", theirs);
    std::printf("ours/theirs: %.2f (target 0.5 or more)\n", ours / theirs);
    std::printf("paced, one read per %d ms tick:             %10.3f MB/s (ours is %.0fx)\n",
                VdiCommon::VirtChDriver::c_tickMs, paced, ours / paced);
    BenchEnv::PrintMachine();
    return 0;
}
