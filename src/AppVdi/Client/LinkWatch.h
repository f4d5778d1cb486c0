#pragma once

// Stands between the channel's link and the hub: passes every event on and notes whether
// the link was ever up, so that an end before that (a server refused or not found) can be
// told from the end of a link that served; each time the link comes up it calls its upFn
// first (after the state change, before the hub hears of it). A message object's helper:
// used on its thread.
//
// Usage:
//     m_watch = std::make_unique<LinkWatch>(hubEvents, [this] { OnLinkUp(); });
//     result.m_transp = CreateTcpTransp(log, addr, *m_watch);
//     m_watch->Watch(result.m_transp.get());

#include <functional>
#include <string>
#include <utility>

#include "MediaBridgeControl/MbcTransport.h"
#include "Utils/ByteArray.h"

namespace AppVdi::Client {

class LinkWatch : public MediaBridgeControl::IMbcTranspEvents {
public:
    // upFn may be empty.
    LinkWatch(MediaBridgeControl::IMbcTranspEvents& hub, std::function<void()> upFn)
        : m_hub(hub), m_upFn(std::move(upFn)) {}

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
    std::function<void()> m_upFn;
    MediaBridgeControl::IMbcTransp* m_link = nullptr;
    bool m_up = false;
    bool m_wasUp = false;
};

}  // namespace AppVdi::Client
