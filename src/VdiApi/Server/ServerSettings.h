#pragma once

// What the channel server takes from the VDI configuration section; the run mode sets it
// once at start-up, before any channel or detection runs.

#include <string>

namespace VdiCommon {
struct VdiCfgSection;
}

namespace VdiApi::Server {

struct ServerSettings {
    std::string m_channelMode;   // "dynamic", "static", anything else: both
    std::string m_remotingMode;  // "auto", "rdp", "none"
    bool m_enableRDPinVMware = false;
    std::string m_channelLibrary;  // absolute path of a WTS-style channel library; empty: our sockets
};

// Takes the settings for the process and loads the channel library they name, before any
// channel or detection runs. Throws VdpShim::ChannelLibraryError naming the library and
// why it cannot be used.
void ApplyServerSettings(const ServerSettings& settings);

// The settings as the VDI configuration section holds them.
ServerSettings SettingsFromVdiCfg(const VdiCommon::VdiCfgSection& section);
// ApplyServerSettings with the process's VDI section (needs the application set-up).
void ApplyVdiCfgSettings();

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
