// The "/MediaBridge/" self-checks: packets built from the example contact go through a
// packet receiver in several chunkings and must come back exactly as they went in.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "MbProtocol/MbBridgeCommands.h"
#include "MbProtocol/MbPacket.h"
#include "MbProtocol/PackReceiver.h"
#include "ObMeta/ObMetaMsgpackSerializer.h"
#include "TestFw2/Check.h"
#include "TestFw2/TestFwStorage.h"
#include "Tests/ObMetaTests/ObMetaExampleData.h"
#include "Utils/DelayInit.h"

namespace {

using ObMetaExampleData::Contact;

constexpr std::int32_t c_groupOrder = -91;
constexpr int c_packetCount = 20;

// Apart from cmd the fields are fixed, so a header made later with the same number equals the one
// that was packed: MakeHeader(7) matches packet 7 of the stream. The two context ids differ, so a
// receiver that swapped them would fail the comparison.
MbProtocol::PackHeader MakeHeader(std::int32_t cmd = 1) {
    MbProtocol::PackHeader header;
    header.isRequest = 1;
    header.cmd = MbProtocol::CommandId(cmd);
    header.contextToDispatch = MbProtocol::ContextId(1234);
    header.contextToReply = MbProtocol::ContextId(5678);
    header.ver = 1;
    return header;
}

// A receiver that hands packets out raw, with any command id.
struct RawReceiver {
    // Must stay above the receiver: members are initialised in declaration order, and the
    // receiver's initialiser uses this list.
    MbProtocol::DebugCommandList commands;
    MbProtocol::PackReceiver receiver{1, commands};
};

// Reads the payload alone, so the contact is checked independently of the header. The result is a
// new object and never null.
std::shared_ptr<Contact> Restore(const MbProtocol::Packet& packet) {
    auto contact = std::make_shared<Contact>();
    ObMeta::ObMetaMsgpackSerializer::Deserialize(*contact, packet.Payload());
    return contact;
}

// The header and the contact of a packet equal what was packed.
void CheckPacket(const std::shared_ptr<MbProtocol::Packet>& packet, const MbProtocol::PackHeader& header,
                 const Contact& contact) {
    // Comes first because the lines below dereference the packet.
    TUT_ASSERT(packet);
    TUT_ASSERT(header == packet->Header());
    const std::shared_ptr<Contact> restoredContact = Restore(*packet);
    TUT_ASSERT(restoredContact);
    TUT_ASSERT(contact == *restoredContact);
}

// Used both when packing and when checking, so the two sides agree. From 10 on the name is one
// character longer, so the contacts in the stream are not all of one length.
std::string NumberedName(int i) { return "Developer #" + std::to_string(i); }

// Twenty packets of the sample contact, named and numbered 0 to 19, in one stream.
Utils::ByteArray TwentyPackets() {
    Utils::ByteArray stream(std::size_t{0});
    MbProtocol::PackHeader header = MakeHeader();
    Contact contact = ObMetaExampleData::MakeSampleContact();
    for (int i = 0; i < c_packetCount; ++i) {
        // The number goes into the payload here and into the header below, so a header paired with
        // another packet's payload is noticed.
        contact.m_name = NumberedName(i);
        header.cmd = MbProtocol::CommandId(i);
        stream.Append(MbProtocol::MakePacket(header, contact), true);
    }
    return stream;
}

// The index must be below the packet's size.
Utils::ByteArray OneByte(const Utils::ByteArray& packet, std::size_t i) {
    Utils::ByteArray chunk(1);
    chunk.Append(&packet[i], 1, false);
    return chunk;
}

// Empty input is legal: it must give a null packet, not an exception.
void TestEmptyData() {
    RawReceiver r;
    r.receiver.AddData(Utils::ByteArray(std::size_t{0}));
    const auto packet = r.receiver.GetPacket();
    TUT_ASSERT(!packet);
}

void TestPackMessageSimple() {
    const Contact contact = ObMetaExampleData::MakeSampleContact();
    const MbProtocol::PackHeader header = MakeHeader();
    const Utils::ByteArray packetBytes = MbProtocol::MakePacket(header, contact);
    RawReceiver r;
    r.receiver.AddData(packetBytes);
    CheckPacket(r.receiver.GetPacket(), header, contact);
}

// Asks for a packet after every single byte, which puts a chunk border at each position of the
// header and the payload. For a packet of 40 bytes, the calls at i = 0 to 38 must return null and
// the one at i = 39 must return the packet, which stays in the variable declared outside the loop.
void TestChunkedUnpacking() {
    const Contact contact = ObMetaExampleData::MakeSampleContact();
    const MbProtocol::PackHeader header = MakeHeader();
    const Utils::ByteArray packetBytes = MbProtocol::MakePacket(header, contact);
    RawReceiver r;
    std::shared_ptr<MbProtocol::Packet> packet;
    for (std::size_t i = 0; i < packetBytes.Size(); ++i) {
        r.receiver.AddData(OneByte(packetBytes, i));
        packet = r.receiver.GetPacket();
        if (i + 1 < packetBytes.Size()) TUT_ASSERT(!packet);
    }
    CheckPacket(packet, header, contact);
}

// Empty chunks must neither disturb a partly received packet nor complete one. Four arrive before
// the first byte, then one after each byte but the last.
void TestChunkedUnpackingWithEmptyChunks() {
    const Contact contact = ObMetaExampleData::MakeSampleContact();
    const MbProtocol::PackHeader header = MakeHeader();
    const Utils::ByteArray packetBytes = MbProtocol::MakePacket(header, contact);
    RawReceiver r;
    for (int i = 0; i < 4; ++i) r.receiver.AddData(Utils::ByteArray(std::size_t{0}));
    std::shared_ptr<MbProtocol::Packet> packet;
    for (std::size_t i = 0; i < packetBytes.Size(); ++i) {
        r.receiver.AddData(OneByte(packetBytes, i));
        packet = r.receiver.GetPacket();
        // The last byte is left out because its packet is already complete: another GetPacket
        // would replace it with null before the final check.
        if (i + 1 < packetBytes.Size()) {
            TUT_ASSERT(!packet);
            r.receiver.AddData(Utils::ByteArray(std::size_t{0}));
            packet = r.receiver.GetPacket();
            TUT_ASSERT(!packet);
        }
    }
    CheckPacket(packet, header, contact);
}

void TestPackMessageMultiple() {
    Utils::ByteArray m_totalBuffer = TwentyPackets();
    const std::size_t c_chunkSize = 9;
    // The loop below relies on this. Each packet is at least a header long, so the ends of two
    // packets lie more than nine bytes apart and cannot fall into the same chunk; one GetPacket
    // per chunk is therefore enough. It also means that every header arrives in at least two
    // pieces.
    TUT_ASSERT(c_chunkSize < MbProtocol::HeaderSize());
    RawReceiver r;
    Contact contact = ObMetaExampleData::MakeSampleContact();
    int j = 0;
    while (!m_totalBuffer.IsEmpty()) {
        // The last chunk may be shorter: with 20 bytes left, the cuts are 9, 9 and 2.
        r.receiver.AddData(m_totalBuffer.CutFromBegin(std::min(c_chunkSize, m_totalBuffer.Size())));
        // A nine-byte chunk never completes more than one packet.
        if (const auto packet = r.receiver.GetPacket()) {
            // j counts the packets received so far and is also the number expected next, so a
            // lost, repeated or reordered packet fails the header comparison.
            contact.m_name = NumberedName(j);
            CheckPacket(packet, MakeHeader(j), contact);
            ++j;
        }
    }
    TUT_ASSERT(m_totalBuffer.IsEmpty());
    // Every packet came back, none is left behind.
    TUT_ASSERT(j == c_packetCount);
    TUT_ASSERT(r.receiver.BufferSize() == 0);
}

// The reverse of the small chunks: one AddData brings all the packets, and each GetPacket must
// hand out just the next one and keep the rest buffered.
void TestUnpackMultipleWithOnePiece() {
    RawReceiver r;
    r.receiver.AddData(TwentyPackets());
    Contact contact = ObMetaExampleData::MakeSampleContact();
    for (int j = 0; j < c_packetCount; ++j) {
        contact.m_name = NumberedName(j);
        CheckPacket(r.receiver.GetPacket(), MakeHeader(j), contact);
    }
    // No twenty-first packet, and nothing left over.
    TUT_ASSERT(!r.receiver.GetPacket());
    TUT_ASSERT(r.receiver.BufferSize() == 0);
}

// Feeds the byte values 0 to 255 in order and expects GetPacket to reject them. AddData stands
// outside the try, so an exception from it fails the check instead of passing for the rejection.
void TestIncorrectData() {
    Utils::ByteArray garbage(256);
    for (int i = 0; i < 256; ++i) {
        const auto b = static_cast<unsigned char>(i);
        garbage.Append(&b, 1, false);
    }
    RawReceiver r;
    r.receiver.AddData(garbage);
    try {
        static_cast<void>(r.receiver.GetPacket());
    } catch (const ESS::Exception&) {
        return;
    }
    // Reached when GetPacket returned normally, with or without a packet. It is outside the try so
    // that the handler above cannot take it for the expected exception.
    ESS::Throw<ESS::TutException>(ESS_LOCATION, "exception");
}

// Gives each check here the same group path and order value; only the name and the function
// differ.
void Add(const char* name, TestFw2::Test::Fn fn) {
    TestFw2::Test::Register({nullptr, "/MediaBridge/", name, fn, c_groupOrder});
}

void RegisterMbStreamTests() {
    Add("TestEmptyData", TestEmptyData);
    Add("TestPackMessageSimple", TestPackMessageSimple);
    Add("TestChunkedUnpacking", TestChunkedUnpacking);
    Add("TestChunkedUnpackingWithEmptyChunks", TestChunkedUnpackingWithEmptyChunks);
    Add("TestPackMessageMultiple", TestPackMessageMultiple);
    Add("TestUnpackMultipleWithOnePiece", TestUnpackMultipleWithOnePiece);
    Add("TestIncorrectData", TestIncorrectData);
}

// Constructing this object hands the function to DelayInit. Nothing else refers to it, so without
// this line none of the checks above would be registered.
const Utils::DelayInit::Functor g_registration(RegisterMbStreamTests, "MbStreamTests registration", 0);

}  // namespace
