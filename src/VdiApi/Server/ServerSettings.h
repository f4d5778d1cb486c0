#pragma once

// What the channel server takes from the VDI configuration section; the run mode sets it
// once at start-up, before any channel or detection runs.

#include <string>

namespace VdiApi::Server {

struct ServerSettings {
    std::string m_channelMode;     // "dynamic", "static", anything else: both
    std::string m_remotingMode;    // "auto", "rdp", "none"
    bool m_enableRDPinVMware = false;
};

void SetServerSettings(const ServerSettings& settings);
ServerSettings GetServerSettings();

// The process's channel-mode restriction, built once from the settings on first use.
struct ChannelModes {
    bool m_dynamicAllowed = true;
    bool m_staticAllowed = true;
};
ChannelModes ParseChannelModes(const std::string& text);
const ChannelModes& GetChannelModes();

}  // namespace VdiApi::Server
