/*
 * Sends one seeded stream through a socket loop block by block and checks what arrives against a
 * second generator built from the same parameters. The loop calls Ready(), which starts the timer;
 * each tick sends a block, and received data goes to the validator, whose true result calls the
 * done callback. A failed check is thrown on the runner's thread, where TutHook stores it and ends
 * the run.
 */
#include "Tests/ObNetTests/DataLoopTest.h"

#include <algorithm>

#include "ESS/Assert.h"
#include "TestFw2/Check.h"
#include "Tests/ObNetTests/TcpDataLoop.h"
#include "Tests/ObNetTests/UdpDataLoop.h"
#include "Utils/Crc32.h"

namespace ObNetTests {

// The copy is stored before the flag is raised, so that a thread that sees the flag finds the
// exception in place.
void TutHook::OnMsgException(iCore::IThreadRunner& /*runner*/, const std::exception& e, bool& handled) {
    const auto* tut = dynamic_cast<const ESS::TutException*>(&e);
    if (tut == nullptr || m_completionFlag == nullptr) return;
    handled = true;
    m_exception = std::make_unique<ESS::TutException>(*tut);
    m_completionFlag->exchange(1);
}

// Bytes and sizes come from separate sequences, so TcpValidator, which draws no sizes, still gets
// the sender's bytes.
RandomDataGenerator::RandomDataGenerator(const TestParams& params)
    : m_bytes(static_cast<std::uint32_t>(params.m_seed)),
      m_sizes(static_cast<std::uint32_t>(params.m_seed)),
      m_maxBlockSize(params.m_maxBlockSize),
      m_remaining(params.m_totalSize) {}

Utils::ByteArray RandomDataGenerator::GetBlock(int length) {
    if (m_remaining <= 0) return Utils::ByteArray(std::size_t{0});
    const int n = std::min(length, m_remaining);
    m_remaining -= n;
    Utils::ByteArray block(static_cast<std::size_t>(n), 0, 0);
    unsigned char* p = block.Data();
    for (int k = 0; k < n; ++k) p[k] = static_cast<unsigned char>(m_bytes.Next(256));
    m_crc = Utils::RawCRC32(p, static_cast<std::size_t>(n), m_crc, true);
    return block;
}

int RandomDataGenerator::NextBlockSize() {
    return static_cast<int>(m_sizes.Next(static_cast<std::uint32_t>(m_maxBlockSize - 1))) + 1;
}

// Nothing is compared until the expected stream runs out. Surplus received bytes enter m_crc but
// not the generator's, since GetBlock() clips to what remains.
bool TcpValidator::NextBlock(Utils::ByteArray ba) {
    const Utils::ByteArray& bytes = ba;
    m_crc = Utils::RawCRC32(bytes.Data(), bytes.Size(), m_crc, true);
    static_cast<void>(m_gen.GetBlock(static_cast<int>(bytes.Size())));  // the same cut on the expected side
    if (m_gen.Remaining() > 0) return false;
    TUT_ASSERT(m_gen.CurrCrc() == m_crc);
    return true;
}

// Size first, then bytes, as in OnTimer(): with one seed this repeats the sender's cuts, so a lost
// datagram shows as a mismatch at the next one.
bool UdpValidator::NextBlock(Utils::ByteArray ba) {
    const Utils::ByteArray baExpected = m_gen.GetBlock(m_gen.NextBlockSize());
    if (!baExpected.IsEmpty() || !ba.IsEmpty()) TUT_ASSERT(baExpected == ba);
    return m_gen.Remaining() < 1;
}

// The address of params is kept, so params must outlive this object.
DataLoopTest::DataLoopTest(iCore::MsgThread& thread, boost::function<void()> done, const TestParams& params)
    : iCore::MsgObject(thread, NotOwned),
      m_done(std::move(done)),
      m_gen(params),
      m_timer(this, &DataLoopTest::OnTimer),
      m_params(&params) {
    if (params.m_testType == 1) {
        m_loop = std::make_unique<UdpDataLoop>(thread, *this);
        m_validator = std::make_unique<UdpValidator>(params);
    } else if (params.m_testType == 0) {
        m_loop = std::make_unique<TcpDataLoop>(thread, *this);
        m_validator = std::make_unique<TcpValidator>(params);
    } else {
        ESS_HALT("Wrong test type");
    }
}

DataLoopTest::~DataLoopTest() { m_timer.Stop(); }

void DataLoopTest::Ready() { m_timer.Start(static_cast<std::uint32_t>(m_params->m_sendPeriodMs), true); }

void DataLoopTest::OnTimer(iCore::MsgTimerT<int>* /*timer*/) {
    // The tick after the last block stops the timer: 51200 bytes in blocks of at most 6143 take at
    // least nine sending ticks, then this one.
    if (m_gen.Remaining() <= 0) {
        m_timer.Stop();
        return;
    }
    m_loop->TransferData(m_gen.GetBlock(m_gen.NextBlockSize()));
}

void DataLoopTest::DataReceived(const Utils::ByteArray& data) {
    if (m_validator->NextBlock(data)) ESS_CHECKED_CALL(m_done);
}

void DataLoopTest::ErrorOccured(std::string /*text*/) {
    m_timer.Stop();
    TUT_ASSERT(false && "Unexpected socket error");
}

}  // namespace ObNetTests
