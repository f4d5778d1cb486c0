/*
 * Each flow is a straight script: it tells one side to send or connect through Control, then waits
 * on the reader for the event that must come next. The helpers take one event at a time and abort
 * the flow when its kind, side or cause differs, so the order of the waits is part of what is
 * checked. FlowRegular begins by waiting for both sides to connect, which lets the two failure
 * flows reconnect the client and run it as their proof of a working new session.
 */
#include "Tests/SessTranspLayerTests/StlExFlows.h"

#include <chrono>
#include <string>

#include "TestFw2/Check.h"

namespace SessTranspLayerTests {

namespace {

using SessTranspLayer::DiscCause;

Utils::ByteArray Text(const std::string& s) { return Utils::ByteArray(s); }

// The default of one portion selects the connection's ordinary send.
Fragmentation Whole() { return Fragmentation{}; }

TranspConnection WaitConnEvent(Reader& reader) {
    const TranspEvent ev = reader.WaitEventT<TranspEvent>();
    const auto* p = boost::get<TranspConnection>(&ev);
    // AbortFlow must not return here, since p is dereferenced next.
    if (p == nullptr) reader.AbortFlow(L"non-connection event");
    return *p;
}

// side is the side that received the data, not the one that sent it.
Utils::ByteArray WaitRecv(Reader& reader, ConnectionMode side) {
    const TranspEvent ev = reader.WaitEventT<TranspEvent>();
    const auto* p = boost::get<TranspRecv>(&ev);
    if (p == nullptr) reader.AbortFlow(L"can't recv data event");
    if (p->m_src != side) reader.AbortFlow(L"bad src in recv");
    return p->m_data;
}

// Any two connection events, one from each side.
void WaitConnected(Reader& reader) {
    bool cli = false;
    bool other = false;
    for (int i = 0; i < 2; ++i) {
        // Binds to the flag of the reporting side, so two events from the client find cli already
        // true and abort.
        bool& flag = WaitConnEvent(reader).m_src == cmClient ? cli : other;
        if (flag) reader.AbortFlow(L"flag is already true (connected once again?)");
        flag = true;
    }
}

// A disconnect of side with cause, within limitMs (the limit is tested first).
void WaitDisc(Reader& reader, ConnectionMode side, DiscCause::Value cause, double limitMs, const wchar_t* failText) {
    // The clock starts at this call, so an event already waiting counts as almost no time.
    const auto start = std::chrono::steady_clock::now();
    const TranspConnection ev = WaitConnEvent(reader);
    const auto waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The cast drops fractions of a millisecond: against a limit of 312.5, a wait of 312.9 ms
    // counts as 312 and passes, while 313 fails.
    if (static_cast<double>(waitedMs.count()) > limitMs) reader.AbortFlow(L"wait disc too long");
    if (ev.m_src != side || ev.m_connected || ev.m_cause.CastToInt() != cause) reader.AbortFlow(failText);
}

}  // namespace

void FlowRegular(Control& control, Reader& reader) {
    WaitConnected(reader);
    {
        const Utils::ByteArray sendData = Text("123");
        // The serialised packet is cut, not the three payload bytes; the server must still report
        // one whole payload.
        control.m_cli.Call(&ITransp::SendFragmented, sendData, Fragmentation{3, {0, 1, 2}, 0});
        const Utils::ByteArray recvData = WaitRecv(reader, cmServer);
        TUT_ASSERT(sendData == recvData);
    }
    {
        const Utils::ByteArray sendData = Text("some data");
        control.m_cli.Call(&ITransp::SendFragmented, sendData, Whole());
        const Utils::ByteArray recvData = WaitRecv(reader, cmServer);
        TUT_ASSERT(sendData == recvData);
    }
    {
        const Utils::ByteArray sendData = Text("some data to test");
        control.m_srv.Call(&ITransp::SendFragmented, sendData, Whole());
        const Utils::ByteArray recvData = WaitRecv(reader, cmClient);
        TUT_ASSERT(sendData == recvData);
    }
}

void FlowBadPacket(Control& control, Reader& reader) {
    WaitConnected(reader);
    // Only the second half is sent, so the server gets bytes that do not start a packet.
    control.m_cli.Call(&ITransp::SendFragmented, Text("123"), Fragmentation{2, {1}, 0});
    WaitDisc(reader, cmServer, DiscCause::dcBadPacket, 1000, L"don't get disc from the server");
    WaitDisc(reader, cmClient, DiscCause::dcDiscRemote, 1000, L"don't get disc from the client");
    // Only the client is told to connect; FlowRegular then expects a connected event from both
    // sides.
    control.m_cli.Call(&ITransp::Connect);
    FlowRegular(control, reader);
}

void FlowFragmentedTimeout(Control& control, Reader& reader) {
    WaitConnected(reader);
    const Utils::ByteArray sendData = Text("some data...");
    // The pause of 125 ms is half the 250 ms time-out, so this packet must still be accepted.
    control.m_cli.Call(&ITransp::SendFragmented, sendData, Fragmentation{2, {0, 1}, 125});
    const Utils::ByteArray recv = WaitRecv(reader, cmServer);
    TUT_ASSERT(sendData == recv);
    // Portion 1 is never sent, which leaves the server waiting until its time-out ends the
    // session.
    control.m_cli.Call(&ITransp::SendFragmented, Text("123"), Fragmentation{2, {0}, 0});
    // 1.25 times the check's 250 ms fragment time-out.
    WaitDisc(reader, cmServer, DiscCause::dcPacketRecvTimeout, 312.5, L"don't get disc from the server");
    // The client has no time-out of its own to sit through, only the server's close to hear of,
    // hence the shorter limit.
    WaitDisc(reader, cmClient, DiscCause::dcDiscRemote, 100, L"don't get disc from the client");
    control.m_cli.Call(&ITransp::Connect);
    FlowRegular(control, reader);
}

}  // namespace SessTranspLayerTests
