// Prints the key-value service's written replies and notifications with the values they
// must read back as, for a reader that shares no code with ours (python's json through
// tests/VelorinVdi/CheckWrittenJson.py); the format is that script's:
//     case <name> / text <UTF-8 in hex> / field <key> s <UTF-16 units in hex> / end
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "AppVdi/WinService/KeyValueService.h"
#include "KvTestPeers.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Support/DumpText.h"
#include "Utils/StringUtils.h"

namespace {

using AppVdi::WinService::KeyValueService;

struct Case {
    std::string name;
    std::wstring request;  // sent by the writer; the last text the peer named gets checked
    bool toSibling;        // the sibling's notification rather than the writer's reply
    std::vector<std::pair<std::string, std::wstring>> fields;
};

}  // namespace

int main() {
    ObLogV2::Log log(ObLog::Root(), "KvDump", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);
    // Before the service: its connections mark their peers closed as it ends.
    KvTesting::Peers peers;
    KeyValueService service(log, [] { return std::uint64_t(1000); });
    KvTesting::Peer& writer = peers.Add(1);
    KvTesting::Peer& sibling = peers.Add(2);
    const std::wstring luid = L"3e8-1f";
    if (!service.Attach(peers.Connection(writer), luid) || !service.Attach(peers.Connection(sibling), luid)) return 1;

    const std::wstring odd = L"q\"b\\s/\t\r\n\x01\u00e9\u0416\U0001F600\u2028";
    const std::wstring oddJson = L"q\\\"b\\\\s/\\t\\r\\n\\u0001\u00e9\u0416\\ud83d\\ude00\u2028";
    const std::vector<Case> cases = {
        {"write",
         LR"({"command": "write", "key": "a", "value": "1"})",
         false,
         {{"result", L"OK"}, {"userSessId", luid}}},
        {"notification",
         L"{\"command\": \"write\", \"key\": \"k\u00e9\", \"value\": \"" + oddJson + L"\"}",
         true,
         {{"notificationFor", L"write"}, {"key", L"k\u00e9"}, {"value", odd}, {"userSessId", luid}}},
        {"read",
         LR"({"command": "read", "key": "k\u00e9"})",
         false,
         {{"result", L"OK"}, {"value", odd}, {"userSessId", luid}}},
        {"status",
         LR"({"command": "status"})",
         false,
         {{"result", L"OK"},
          {"status", L"ID 3e8-1f+ (sockets 2/2):\n  'a': '1'\n  'k\u00e9': '" + odd + L"'\n"},
          {"userSessId", luid}}},
        {"error with the request quoted",
         LR"({"command": "read", "x": "\"q\""})",
         false,
         {{"result", L"Node \"key\" does not exist.\nParent node: { \"command\": \"read\", \"x\": \"\\\"q\\\"\" }"},
          {"userSessId", luid}}},
        {"unknown command", LR"({"command": "WRITE"})", false, {{"result", L"unknown command"}, {"userSessId", luid}}},
    };
    for (const Case& c : cases) {
        if (service.OnFrame(*service.Find(&writer), ObWebSock::WsData(c.request)) !=
            KeyValueService::FrameResult::Handled) {
            return 1;
        }
        const KvTesting::Peer& peer = c.toSibling ? sibling : writer;
        if (peer.m_received.empty()) return 1;
        std::printf("case %s\ntext %s\n", c.name.c_str(),
                    Testing::HexBytes(Utils::WideToUtf8(peer.m_received.back())).c_str());
        for (const auto& [key, value] : c.fields)
            std::printf("field %s s %s\n", key.c_str(), Testing::Utf16UnitsHex(value).c_str());
        std::printf("end\n");
    }
    return 0;
}
