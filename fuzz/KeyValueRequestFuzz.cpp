// The key-value service's request handler: one frame in (text or binary, chosen by the
// first byte), exactly one reply out, and that reply must be JSON whose first member is
// "result" and last is "userSessId". A write must reach the writer's other connection.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AppVdi/WinService/KeyValueService.h"
#include "FuzzSupport.h"
#include "ObLogV2/ObLogNodeV2.h"
#include "ObLogV2/ObLogRootV2.h"
#include "Utils/ByteArray.h"
#include "Utils/JsonNode.h"
#include "Utils/StringUtils.h"

namespace {

using AppVdi::WinService::KeyValueService;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Received {
    std::vector<std::wstring> texts;
};

class Recorder : public AppVdi::WinService::IKvConnection {
public:
    explicit Recorder(Received& received) : m_received(received) {}
    const void* Id() const override { return &m_received; }
    int PeerPort() const override { return 1; }
    void SendText(const std::wstring& text) override { m_received.texts.push_back(text); }

private:
    Received& m_received;
};

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const std::uint8_t steer = input.Byte();
    const std::string_view bytes = input.Rest();
    static const ObLogV2::Log* log =
        new ObLogV2::Log(ObLog::Root(), "KvFuzz", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);

    std::uint64_t nowMs = 1000;
    KeyValueService service(*log, [&nowMs] { return nowMs += 700; });
    Received writer, sibling;
    Check(service.Attach(std::make_unique<Recorder>(writer), L"1-2") &&
          service.Attach(std::make_unique<Recorder>(sibling), L"1-2"));
    // Once, and once again after a first pass, so reads and status meet stored values.
    for (int pass = 0; pass < 2; ++pass) {
        const ObWebSock::WsData frame =
            (steer & 1) != 0
                ? ObWebSock::WsData(bytes.empty() ? Utils::ByteArray() : Utils::ByteArray(std::string(bytes)))
                : ObWebSock::WsData((steer & 2) != 0 ? Fuzz::RawWide(bytes) : Utils::Utf8ToWide(bytes));
        const std::size_t notes = sibling.texts.size();
        Check(service.OnFrame(*service.Find(&writer), frame) == KeyValueService::FrameResult::Handled);
        Check(writer.texts.size() == static_cast<std::size_t>(pass + 1));
        const Utils::JsonNode reply(writer.texts.back());
        const auto members = reply.Children();
        Check(members.size() >= 2 && members.front().Name() == L"result" && members.back().Name() == L"userSessId");
        const bool wrote = members.front().ValueToString() == L"OK" && sibling.texts.size() == notes + 1;
        Check(sibling.texts.size() == notes || wrote);
    }
    return 0;
}
