/*
 * Fixes the byte layout of MbProtocol packets and the texts that describe them. MakePacket puts a
 * 25-byte stream header in front of the serialized record; on the way back ReadStreamHeader parses
 * the header, and Packet checks it and decodes the body against a list of known records. The tests
 * compare exact bytes, so a change to the layout or the checksum shows up here. RejectReason
 * collects the error texts for packets that Packet refuses.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MbProtocol/MbPacket.h"
#include "MbProtocol/MbStream.h"
#include "Support/AssertionCatcher.h"
#include "Support/ThrownText.h"
#include "Utils/ByteArray.h"
#include "Utils/StringUtils.h"
#include "VelorinVdi/VirtChTunnel/VirtChProto.h"

namespace {

using namespace MbProtocol;
using VelorinVdi::VirtChTunnel::Data;
using VelorinVdi::VirtChTunnel::RemoteSideStatus;
using Bytes = std::vector<unsigned char>;

Bytes ToBytes(const Utils::ByteArray& a) { return a.IsEmpty() ? Bytes() : Bytes(a.Data(), a.Data() + a.Size()); }

Utils::ByteArray FromBytes(const Bytes& b) { return Utils::ByteArray(b.data(), b.size(), b.size()); }

// Wraps plain numbers in the typed fields, taking them in the order in which they stand in the
// header bytes.
PackHeader Header(std::uint8_t isRequest, std::int32_t cmd, std::uint32_t toDispatch, std::uint32_t toReply,
                  std::uint32_t ver) {
    PackHeader h;
    h.isRequest = isRequest;
    h.cmd = CommandId(cmd);
    h.contextToDispatch = ContextId(toDispatch);
    h.contextToReply = ContextId(toReply);
    h.ver = ver;
    return h;
}

Data MakeData(std::int64_t id, const std::string& text) {
    Data d;
    d.m_id = id;
    d.m_strData = text;
    return d;
}

TEST(MbPacketFormat, HeaderBytesAndCheckSums) {
    // One byte for isRequest and four each for cmd, the two contexts and ver make 17; the body
    // size and the checksum add four each, giving 25.
    EXPECT_EQ(HeaderSize(), 25u);
    struct Case {
        PackHeader header;
        std::uint32_t bodySize;
        Bytes expected;
    };
    // Numbers are written with the high byte first: context 1234 is 0x04D2 and appears as 00 00 04
    // D2.
    const Case cases[] = {
        {Header(0, 0, 0, 0, 1), 9, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 0xBE, 0xE8, 0xC1, 0x2B}},
        {Header(1, 1, 1234, 5678, 1), 7,
         {1, 0, 0, 0, 1, 0, 0, 0x04, 0xD2, 0, 0, 0x16, 0x2E, 0, 0, 0, 1, 0, 0, 0, 7, 0x7C, 0xBC, 0x6A, 0xCB}},
        {Header(0, 1, 0, 0, 1), 2, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0x63, 0x7E, 0x18, 0xAE}},
    };
    for (const Case& c : cases) {
        const Utils::ByteArray bytes = MakeStreamHeader(c.header, c.bodySize);
        EXPECT_EQ(ToBytes(bytes), c.expected);
        const StreamPackHeader back = ReadStreamHeader(bytes.Data(), bytes.Size());
        // The cast limits the comparison to the fields the caller gave; size and checksum belong
        // to the stream header and are compared separately.
        EXPECT_EQ(static_cast<const PackHeader&>(back), c.header);
        EXPECT_EQ(back.payloadSize, c.bodySize);
        EXPECT_EQ(back.crc, HeaderCrc(c.header));
    }
}

TEST(MbPacketFormat, CheckSumCoversTheFirstSeventeenBytesOnly) {
    const PackHeader h = Header(1, 1, 1234, 5678, 1);
    EXPECT_EQ(ToBytes(MakeStreamHeader(h, 1)).size(), 25u);
    const Bytes one = ToBytes(MakeStreamHeader(h, 1));
    const Bytes other = ToBytes(MakeStreamHeader(h, 100000));
    // Bytes 21 to 24 hold the checksum. It is equal for sizes 1 and 100000, so bytes 17 to 20, the
    // size, lie outside it.
    EXPECT_TRUE(std::equal(one.begin() + 21, one.end(), other.begin() + 21));
    for (std::size_t i = 0; i < 17; ++i) {
        Bytes changed(one.begin(), one.end());
        // Flips one bit per round. In byte 0 this turns 1 into 3, so isRequest must be kept as
        // read and not reduced to 0 or 1, or the checksum would still match.
        changed[i] ^= 0x02;
        const StreamPackHeader read = ReadStreamHeader(changed.data(), changed.size());
        // ReadStreamHeader returns a header with a wrong checksum without complaint; comparing it
        // is left to the caller, as done here.
        EXPECT_NE(HeaderCrc(read), read.crc) << "byte " << i;
    }
    EXPECT_EQ(Testing::ThrownText([&] { ReadStreamHeader(one.data(), 24); }),
              L"Not enough data for a packet header: 24 of 25 bytes");
}

TEST(MbPacketFormat, TunnelRecordsAndWholePacket) {
    const Bytes body = {0x04, 0x05, 0x0A, 0xA3, 0x61, 0x62, 0x63, 0x0C, 0x00};
    const Utils::ByteArray packet = MakePacket(Header(0, 0, 0, 0, 1), MakeData(5, "abc"));
    Bytes expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 0xBE, 0xE8, 0xC1, 0x2B};
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(ToBytes(packet), expected);
    // The last flag says that the array starts with the header: 34 bytes are given and data[9] is
    // shown. The flag before it asks for the bytes themselves.
    EXPECT_EQ(Packet::ToString(Header(0, 0, 0, 0, 1), packet, typeid(Data).name(), true, true),
              "PACKET resp cmd = 0 [Data] contextToDispatch = 0 contextToReply = 0 ver = 1 data[9] "
              "{04 05 0a a3 61 62 63 0c 00}");

    RemoteSideStatus status;
    status.m_connected = true;
    const Bytes statusPacket = ToBytes(MakePacket(Header(0, 1, 0, 0, 1), status));
    EXPECT_EQ(Bytes(statusPacket.begin() + 21, statusPacket.end()), (Bytes{0x63, 0x7E, 0x18, 0xAE, 0x00, 0x01}));

    struct IdCase {
        std::int64_t id;
        Bytes encoded;
    };
    // The id's length varies with its value: -1 takes one byte, while 300 (0x012C) takes 01 2C
    // behind a lead byte.
    for (const IdCase& c : {IdCase{-1, {0xFF}}, IdCase{300, {0xCD, 0x01, 0x2C}}}) {
        const Bytes p = ToBytes(MakePacket(Header(0, 0, 0, 0, 1), MakeData(c.id, "")));
        Bytes want = {0x04};
        want.insert(want.end(), c.encoded.begin(), c.encoded.end());
        want.insert(want.end(), {0x0A, 0xA0, 0x0C, 0x00});
        EXPECT_EQ(Bytes(p.begin() + 25, p.end()), want) << c.id;
    }
}

TEST(MbPacketFormat, TextOfContextsAndSizes) {
    // Contexts are printed as signed 32-bit numbers: 0xA2000001 is 2717908993, and less 2^32 that
    // is -1577058303.
    const PackHeader h = Header(1, 7, 0xA2000001, 0, 1);
    EXPECT_EQ(Packet::ToString(h, Utils::ByteArray(34, 0x11, 0), "", false, true),
              "PACKET req cmd = 7 contextToDispatch = -1577058303 contextToReply = 0 ver = 1 data[9]");
    // Here the array is taken as a bare body, so all 20 bytes count, and the dump stops after 16
    // of them.
    EXPECT_EQ(Packet::ToString(h, Utils::ByteArray(20, 0xAB, 0), "", true, false),
              "PACKET req cmd = 7 contextToDispatch = -1577058303 contextToReply = 0 ver = 1 data[20] "
              "{ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab (...)}");
    for (int round = 0; round < 2; ++round) {  // the second round answers from the names kept
        EXPECT_EQ(ShortTypeName(typeid(RemoteSideStatus).name()), "RemoteSideStatus");
        EXPECT_EQ(ShortTypeName(typeid(Data).name()), "Data");
        EXPECT_EQ(ShortTypeName("int"), "int");
    }
}

// Decodes one packet as the tunnel's server end would: request packets of version 1.
std::wstring RejectReason(const PackHeader& header, const Utils::ByteArray& body) {
    static const VelorinVdi::VirtChTunnel::details::RequestList requests;
    StreamPackHeader stream;
    static_cast<PackHeader&>(stream) = header;
    stream.payloadSize = static_cast<std::uint32_t>(body.Size());
    return Testing::ThrownText([&] { Packet packet(1, stream, body, requests); });
}

TEST(MbPacketFormat, RejectReasons) {
    const Utils::ByteArray dataBody = FromBytes({0x04, 0x05, 0x0A, 0xA3, 0x61, 0x62, 0x63, 0x0C, 0x00});
    // A complete record with one byte to spare, which must be refused rather than ignored.
    Bytes longer = ToBytes(dataBody);
    longer.push_back(0x00);
    struct Case {
        PackHeader header;
        Utils::ByteArray body;
        std::wstring reasonEnd;
    };
    const Case cases[] = {
        {Header(0, 0, 0, 0, 1), dataBody, L"; Bad req/resp in packet"},
        {Header(1, 0, 0, 0, 2), dataBody, L"; Bad version 2"},
        {Header(1, 4, 0, 0, 1), dataBody, L"; bad command"},  // the first number no request has
        {Header(1, 1, 0, 0, 1), FromBytes({0x00, 0x01, 0x00}), L"; After deserialization 1 bytes left unused. "
                                                                   L"Possibly wrong input data."},
        {Header(1, 0, 0, 0, 1), FromBytes(longer), L"; After deserialization 1 bytes left unused. "
                                                    L"Possibly wrong input data."},
    };
    for (const Case& c : cases) {
        const std::wstring text = RejectReason(c.header, c.body);
        // The middle of the text describes the packet and differs between rows, so the loop checks
        // both ends; one full text is compared after it.
        EXPECT_TRUE(text.starts_with(L"Bad incoming packet PACKET ")) << text;
        EXPECT_TRUE(text.ends_with(c.reasonEnd)) << text;
    }
    EXPECT_EQ(RejectReason(Header(1, 4, 0, 0, 1), dataBody),
              L"Bad incoming packet PACKET req cmd = 4 contextToDispatch = 0 contextToReply = 0 ver = 1 data[9] "
              L"{04 05 0a a3 61 62 63 0c 00}; bad command");
    // A negative id is an index error of the list, still a bad packet.
    const std::wstring negative = RejectReason(Header(1, -1, 0, 0, 1), dataBody);
    EXPECT_TRUE(negative.starts_with(L"Bad incoming packet PACKET req cmd = -1 ")) << negative;
    // A body the record cannot be read from.
    EXPECT_TRUE(RejectReason(Header(1, 0, 0, 0, 1), FromBytes({0x04})).find(L"Not enough byte to deserialize") !=
                std::wstring::npos);
}

TEST(MbPacketFormat, TypedAccess) {
    const VelorinVdi::VirtChTunnel::details::RespList responses;
    const Utils::ByteArray packet = MakePacket(Header(0, 0, 0, 0, 1), MakeData(5, "abc"));
    Utils::ByteArray body = packet;
    const StreamPackHeader stream = ReadStreamHeader(packet.Data(), packet.Size());
    // Packet takes the header and the body apart, so the 25 header bytes are cut off the front.
    body.CutFromBegin(HeaderSize());
    const Packet received(1, stream, body, responses);
    ASSERT_TRUE(received.As<Data>());
    EXPECT_EQ(received.As<Data>()->m_id, 5);
    EXPECT_EQ(received.As<Data>()->m_strData, "abc");
    // Asking for a type other than the decoded one gives an empty result, not an exception.
    EXPECT_FALSE(received.As<RemoteSideStatus>());
    EXPECT_EQ(received.ToString(false), "PACKET resp cmd = 0 [Data] contextToDispatch = 0 contextToReply = 0 ver = 1 data[9]");
}

}  // namespace
