#pragma once

// Connections for the key-value service that record what they are sent, into one journal
// shared by all of them, so tests see the order across connections.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppVdi/WinService/KeyValueConnection.h"

namespace KvTesting {

struct Peer {
    int m_port = 0;
    std::vector<std::wstring> m_received;
    bool m_closed = false;
    std::optional<std::wstring> m_endReason;  // told to end with a close frame of that reason
    std::optional<std::wstring> m_refusal;    // refused with a close frame of that reason
};

// Every text sent to any peer, as (peer port, text), in order.
using Journal = std::vector<std::pair<int, std::wstring>>;

class RecordingConnection : public AppVdi::WinService::IKvConnection {
public:
    RecordingConnection(Peer& peer, Journal& journal) : m_peer(peer), m_journal(journal) {}
    ~RecordingConnection() override { m_peer.m_closed = true; }

    const void* Id() const override { return &m_peer; }
    int PeerPort() const override { return m_peer.m_port; }
    void SendText(const std::wstring& text) override {
        m_peer.m_received.push_back(text);
        m_journal.emplace_back(m_peer.m_port, text);
    }
    void End(const std::wstring& reason) override { m_peer.m_endReason = reason; }
    void Refuse(const std::wstring& reason) override { m_peer.m_refusal = reason; }

private:
    Peer& m_peer;
    Journal& m_journal;
};

// Owns the peers (addresses stay put) and makes their connections.
class Peers {
public:
    Peer& Add(int port) {
        m_peers.push_back(Peer{port, {}, false, std::nullopt, std::nullopt});
        return m_peers.back();
    }
    std::unique_ptr<AppVdi::WinService::IKvConnection> Connection(Peer& peer) {
        return std::make_unique<RecordingConnection>(peer, m_journal);
    }
    const Journal& journal() const { return m_journal; }

private:
    std::deque<Peer> m_peers;
    Journal m_journal;
};

}  // namespace KvTesting
