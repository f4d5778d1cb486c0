#pragma once

#include <cstdint>
#include <memory>

#include "MbProtocol/MbCommand.h"
#include "ObMeta/ObMetaInfo.h"
#include "ObMeta/ObjectBase.h"

namespace MbProtocol {

// Asks the other side to end its bridge.
struct RequestExitBridge : ObMeta::ObjectBaseCached<ObMeta::DefaultMetaCache> {
    std::int32_t m_dummy = 0;

    std::shared_ptr<ObMeta::Info> CreateInfo() override;
};

// The small bridge command set.
class CommandListBridge : public CommandList {
public:
    CommandListBridge(bool isRequest, bool keepRaw) : CommandList(isRequest, keepRaw) { Add<RequestExitBridge>(); }
};

// A request list that keeps packets raw: reads packets of any type without decoding them.
class DebugCommandList : public CommandListBridge {
public:
    DebugCommandList() : CommandListBridge(true, true) {}
};

}  // namespace MbProtocol
