#pragma once

// One stream of deterministic pseudo-random bytes pushed through a socket loop (TCP to an
// echo server, or UDP from one socket to another) and checked at the receiving end.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <boost/function.hpp>

#include "ESS/Exceptions.h"
#include "Utils/ByteArray.h"
#include "Utils/IBasicInterface.h"
#include "Utils/Random.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgTimer.h"
#include "iCore/ThreadRunner.h"

namespace ObNetTests {

// The runner's observer: keeps a check failure raised on the runner's thread and ends the
// run, so that the checking thread can report it.
class TutHook : public iCore::IThreadRunnerEvents {
public:
    void OnMsgException(iCore::IThreadRunner& runner, const std::exception& e, bool& handled) override;

    std::atomic<std::int32_t>* m_completionFlag = nullptr;
    std::unique_ptr<ESS::TutException> m_exception;
};

struct TestParams : TutHook {
    TestParams() = default;
    TestParams(const TestParams&) = delete;
    TestParams& operator=(const TestParams&) = delete;

    int m_loopCount = 0;
    int m_seed = 0;
    int m_maxBlockSize = 0;  // block sizes are 1 .. this - 1
    int m_totalSize = 0;     // bytes through each loop
    int m_sendPeriodMs = 0;
    int m_testType = 0;  // 0 TCP, 1 UDP
};

class RandomDataGenerator {
public:
    explicit RandomDataGenerator(const TestParams& params);

    // The next bytes of the stream, at most length of them; an empty (non-null) array at
    // the end of the stream.
    Utils::ByteArray GetBlock(int length);
    // The next block size: 1 .. maximum block size - 1.
    int NextBlockSize();
    std::uint32_t CurrCrc() const { return m_crc; }
    int Remaining() const { return m_remaining; }

private:
    Utils::Random m_bytes;
    Utils::Random m_sizes;
    std::uint32_t m_crc = 0xFFFFFFFF;
    int m_maxBlockSize;
    int m_remaining;
};

class IRandomDataValidator : public Utils::IBasicInterface {
public:
    // True when the whole stream has been seen; a mismatch is a failed check.
    virtual bool NextBlock(Utils::ByteArray ba) = 0;
};

// A byte stream cut anyhow: both sides chain their CRC over the same cuts.
class TcpValidator : public IRandomDataValidator {
public:
    explicit TcpValidator(const TestParams& params) : m_gen(params) {}
    bool NextBlock(Utils::ByteArray ba) override;

private:
    std::uint32_t m_crc = 0xFFFFFFFF;
    RandomDataGenerator m_gen;
};

// Datagrams: each must be exactly the next block.
class UdpValidator : public IRandomDataValidator {
public:
    explicit UdpValidator(const TestParams& params) : m_gen(params) {}
    bool NextBlock(Utils::ByteArray ba) override;

private:
    RandomDataGenerator m_gen;
};

class IDataLoopEvent : public Utils::IBasicInterface {
public:
    virtual void Ready() = 0;
    virtual void DataReceived(const Utils::ByteArray& data) = 0;
    virtual void ErrorOccured(std::string text) = 0;
};

class IDataLoop : public Utils::IBasicInterface {
public:
    virtual void TransferData(const Utils::ByteArray& data) = 0;
};

class DataLoopTest : public IDataLoopEvent, public iCore::MsgObject {
public:
    DataLoopTest(iCore::MsgThread& thread, boost::function<void()> done, const TestParams& params);
    ~DataLoopTest() override;

private:
    void Ready() override;
    void DataReceived(const Utils::ByteArray& data) override;
    void ErrorOccured(std::string text) override;
    void OnTimer(iCore::MsgTimerT<int>* timer);

    boost::function<void()> m_done;
    RandomDataGenerator m_gen;
    std::unique_ptr<IDataLoop> m_loop;
    std::unique_ptr<IRandomDataValidator> m_validator;
    iCore::MsgTimerT<int> m_timer;
    const TestParams* m_params;
};

}  // namespace ObNetTests
