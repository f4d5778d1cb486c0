// The key-value service's request handler over a few frames in turn (text or binary, chosen
// by the first byte; the frames parted by a zero byte), with the clock moved between them as
// the second byte says, so that a read meets a stored value, fresh or expired. Each frame
// gets exactly one reply, JSON whose first member is "result" and last is "userSessId"; a
// write reaches the writer's other connection; a value read back is the one last written
// under its key.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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
    void End(const std::wstring&) override {}
    void Refuse(const std::wstring&) override {}

private:
    Received& m_received;
};

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const std::uint8_t steer = input.Byte();
    // Two bits a gap: 0, 0.6, 1.2 or 1.8 s (a value written for 1 s is gone after the two
    // longer ones).
    const std::uint8_t clock = input.Byte();
    std::vector<std::string_view> frames = Fuzz::Split(input.Rest(), '\0');
    if (frames.size() > 4) frames.resize(4);
    // One frame alone runs twice, so a write meets itself and a status the stored value.
    if (frames.size() == 1) frames.push_back(frames.front());
    static const ObLogV2::Log* log =
        new ObLogV2::Log(ObLog::Root(), "KvFuzz", ObLogV2::CtorMode::Unique, ObLogV2::ChildrenDetach::Forbid);

    std::uint64_t nowMs = 1000;
    KeyValueService service(*log, [&nowMs] { return nowMs; });
    Received writer, sibling;
    Check(service.Attach(std::make_unique<Recorder>(writer), L"1-2") &&
          service.Attach(std::make_unique<Recorder>(sibling), L"1-2"));
    std::map<std::wstring, std::wstring> written;  // from the notifications
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string_view bytes = frames[i];
        if (i > 0) nowMs += 600u * ((clock >> (2 * (i - 1))) & 3u);
        const ObWebSock::WsData frame =
            (steer & 1) != 0
                ? ObWebSock::WsData(bytes.empty() ? Utils::ByteArray() : Utils::ByteArray(std::string(bytes)))
                : ObWebSock::WsData((steer & 2) != 0 ? Fuzz::RawWide(bytes) : Utils::Utf8ToWide(bytes));
        const std::size_t notes = sibling.texts.size();
        Check(service.OnFrame(*service.Find(&writer), frame) == KeyValueService::FrameResult::Handled);
        Check(writer.texts.size() == i + 1);
        const Utils::JsonNode reply(writer.texts.back());
        const auto members = reply.Children();
        Check(members.size() >= 2 && members.front().Name() == L"result" && members.back().Name() == L"userSessId");
        const bool ok = members.front().ValueToString() == L"OK";
        Check(sibling.texts.size() == notes || (ok && sibling.texts.size() == notes + 1));
        if (sibling.texts.size() == notes + 1) {
            const Utils::JsonNode note(sibling.texts.back());
            written[note[L"key"].ValueToString()] = note[L"value"].ValueToString();
        }
        // A read's value is empty (none, or expired) or the last one written under its key.
        if (ok && members.size() == 3 && members[1].Name() == L"value") {
            const std::wstring value = members[1].ValueToString();
            if (!value.empty()) {
                const Utils::JsonNode request(frame.IsText() ? frame.GetTextMessage()
                                                             : Utils::Utf8ToWide(std::string(bytes)));
                const auto found = written.find(request[L"key"].ValueToString());
                Check(found != written.end() && found->second == value);
            }
        }
    }
    return 0;
}
