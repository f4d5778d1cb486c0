#include "Tests/iCoreTests/iCoreSynchronSendingMsgTest.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include "ESS/Raise.h"
#include "Platform/Sleep.h"
#include "Platform/Timing.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "Utils/ManagedList.h"
#include "Utils/Random.h"
#include "Utils/TimerBase.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgTemplates.h"
#include "iCore/MsgThread.h"

namespace {

constexpr std::int32_t c_timeLimitMs = 1200;
constexpr int c_senderCount = 4;
constexpr int c_batchCount = 5;
// A sender that does not obey its stop request within this is reported as a failure.
constexpr std::uint32_t c_stopLimitMs = 10000;

class Sender;

struct SendData {
    Sender* pSender;
    double value;
    bool last;
};

class Receiver final : public iCore::MsgObject {
public:
    explicit Receiver(iCore::MsgThread& thread) : iCore::MsgObject(thread, NotOwned) {}

    void OnPutData(SendData* pSendData);
};

class Sender final : public iCore::MsgObject {
public:
    Sender(iCore::MsgThread& thread, std::uint32_t index, Receiver& receiver, std::int32_t batches,
           iCoreTests::FirstFailure& failure)
        : iCore::MsgObject(thread, NotOwned),
          m_pReceiver(&receiver),
          m_batchesLeft(batches),
          m_random(index),
          m_failure(failure) {
        PostSimple(&Sender::SendBatch);
    }

    // Asks the sender to stop and waits until it has. A sender waiting for answers also
    // obeys: its stop notice runs behind what is queued, and no answer can come any more
    // once the receiver's thread has stopped (the owner stops it before any sender goes).
    // With a notice sent, the wait lasts until the notice itself is gone, so that no
    // message of this sender still runs when its destruction goes on.
    ~Sender() override {
        m_stop.exchange(1);
        const std::atomic<std::int32_t>* pDone = &m_finished;
        if (m_finished.load() == 0) {
            PostSimple(&Sender::OnStopRequest);
            pDone = &m_stopNoticeDone;
        }
        Utils::TimerTicks timer;
        timer.Start();
        while (pDone->load() == 0 && timer.Elapsed() < c_stopLimitMs) Platform::SleepMs(1);
        m_failure.Guard([this] { TUT_ASSERT(m_finished); });
    }

    bool Finished() const { return m_finished.load() != 0; }

    void AddReceived(double value) { m_receivedSumm += value; }

    void CompareSumms() {
        TUT_ASSERT(m_sentSumm == m_receivedSumm);
        if (--m_batchesLeft == 0) {
            // Raised behind this message, once it is gone: the checking thread may destroy
            // the sender as soon as it sees the flag, and a message still being finished
            // would touch the object under destruction.
            AsyncSetReadyForDeleteFlag(&m_finished);
        } else {
            PostSimple(&Sender::SendBatch);
        }
    }

    void PostSimple(void (Sender::*method)()) {
        PutMsgToThread(new iCore::MsgSimple<Sender*, void (Sender::*)()>(this, method), false);
    }

private:
    void SendBatch() {
        m_sentSumm = 0;
        m_receivedSumm = 0;
        if (m_stop.load() != 0) {
            AsyncSetReadyForDeleteFlag(&m_finished);
            return;
        }
        // The draw over 1 is always 0 but moves the generator on.
        const std::uint32_t count = 14 + m_random.Next(1);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto data = std::make_unique<SendData>(
                SendData{this, 100.0 + static_cast<double>(m_random.Next(100)), i + 1 == count});
            m_sentSumm += data->value;
            if (m_stop.load() != 0) {
                AsyncSetReadyForDeleteFlag(&m_finished);
                return;
            }
            // The message owns the data from here on, run or not.
            auto msg = std::make_unique<iCore::MsgParam<Receiver*, void (Receiver::*)(SendData*), SendData*>>(
                m_pReceiver, &Receiver::OnPutData, data.release(), false);
            // Refused only while the test tears down (the receiver's thread stops first):
            // the answers will not come, and the stop notice ends this sender.
            if (!m_pReceiver->TryPutMsgToThread(msg.get())) return;
            static_cast<void>(msg.release());
            Platform::ThreadWaitUS(static_cast<std::int32_t>(1 + m_random.Next(49)));
        }
    }

    void OnStopRequest() {
        AsyncSetReadyForDeleteFlag(&m_finished);
        AsyncSetReadyForDeleteFlag(&m_stopNoticeDone);
    }

    Receiver* m_pReceiver;
    std::int32_t m_batchesLeft;
    double m_receivedSumm = 0;
    double m_sentSumm = 0;
    Utils::Random m_random;
    std::atomic<std::int32_t> m_stop{0};
    std::atomic<std::int32_t> m_finished{0};
    std::atomic<std::int32_t> m_stopNoticeDone{0};
    iCoreTests::FirstFailure& m_failure;
};

void Receiver::OnPutData(SendData* pSendData) {
    TUT_ASSERT(pSendData->pSender);
    Sender* pSender = pSendData->pSender;
    pSender->PutMsgToThread(new iCore::MsgParam<Sender*, void (Sender::*)(double), double>(
                                pSender, &Sender::AddReceived, pSendData->value, true),
                            false);
    // Behind the answer: the sender compares once all answers of the batch are in.
    if (pSendData->last) pSender->PostSimple(&Sender::CompareSumms);
}

// The failure hook goes on before the thread's object exists, so before anything is put to it.
iCore::MsgThread& Watched(iCore::MsgThread& thread, iCoreTests::FirstFailure& failure) {
    failure.Watch(thread);
    return thread;
}

class Process : public iCoreTests::TestProcess {
public:
    Process(int senders, int batches, iCoreTests::FirstFailure& failure)
        : iCoreTests::TestProcess(c_timeLimitMs), m_receiver(failure), m_senders(true, false, senders) {
        for (int i = 0; i < senders; ++i) {
            const auto index = static_cast<std::uint32_t>(senders - 1 - i);
            m_senders.Add(new SenderThread(index, m_receiver.Object(), batches, failure));
        }
    }

    // The receiver's thread stops before any sender goes: from then on nothing answers, so
    // no answer can be posted to a sender that is gone, whatever state the senders are in.
    // Requests still queued there are deleted with their data.
    ~Process() override {
        m_receiver.StopThread();
        m_senders.Clear();
    }

private:
    bool IsDone() override {
        for (std::size_t i = 0; i < m_senders.Size(); ++i) {
            if (!m_senders[i]->Object().Finished()) return false;
        }
        return true;
    }

    class ReceiverThread {
    public:
        explicit ReceiverThread(iCoreTests::FirstFailure& failure)
            : m_thread("ReceiverThread", Platform::Thread::Priority::BelowNormal, true, true),
              m_receiver(Watched(m_thread, failure)) {}
        Receiver& Object() { return m_receiver; }
        void StopThread() { m_thread.Wait(0, true); }

    private:
        iCore::MsgThread m_thread;
        Receiver m_receiver;  // destroyed before the thread
    };

    class SenderThread {
    public:
        SenderThread(std::uint32_t index, Receiver& receiver, int batches, iCoreTests::FirstFailure& failure)
            : m_thread("SenderThread", Platform::Thread::Priority::BelowNormal, true, true),
              m_sender(Watched(m_thread, failure), index, receiver, batches, failure) {}
        Sender& Object() { return m_sender; }

    private:
        iCore::MsgThread m_thread;
        Sender m_sender;  // destroyed before the thread
    };

    ReceiverThread m_receiver;
    Utils::ManagedList<SenderThread> m_senders;
};

}  // namespace

namespace iCoreTests {

void iCoreSynchronSendingMsgTest() {
    RunScenario([](FirstFailure& failure) {
        Process process(c_senderCount, c_batchCount, failure);
        process.Run();
    });
}

}  // namespace iCoreTests
