#pragma once

// Stands between the channel's link and the hub: passes every event on and notes whether
// the link was ever up, so that an end before that (a server refused or not found) can be
// told from the end of a link that served. A message object's helper: used on its thread.
//
// Usage:
//     m_watch = std::make_unique<LinkWatch>(hubEvents);
//     result.m_transp = CreateTcpTransp(log, addr, *m_watch);
//     m_watch->Watch(result.m_transp.get());

#include <string>

#include "MediaBridgeControl/MbcTransport.h"
#include "Utils/ByteArray.h"

namespace AppVdi::Client {

class LinkWatch : public MediaBridgeControl::IMbcTranspEvents {
public:
    explicit LinkWatch(MediaBridgeControl::IMbcTranspEvents& hub) : m_hub(hub) {}

    // The link whose state is read on each change; it must outlive its events.
    void Watch(MediaBridgeControl::IMbcTransp* link) { m_link = link; }
    bool WasUp() const { return m_wasUp; }
    // The link's reason for its state as it reports it now (the state's name without one).
    std::wstring StateText() const;

    // MediaBridgeControl::IMbcTranspEvents
    void OnStateChanged() override;
    void OnRecvData(const Utils::ByteArray& data) override { m_hub.OnRecvData(data); }
    void OnSendBacklog(bool full) override { m_hub.OnSendBacklog(full); }

private:
    MediaBridgeControl::IMbcTranspEvents& m_hub;
    MediaBridgeControl::IMbcTransp* m_link = nullptr;
    bool m_wasUp = false;
};

}  // namespace AppVdi::Client
