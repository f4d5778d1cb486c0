#pragma once

#include <memory>
#include <utility>

#include "Utils/IBasicInterface.h"

namespace Utils {

// A subscriber's token: the subscription ends when the last copy is released.
// One type serves every notification (the subscription record is type-erased).
class NotificationHandle {
public:
    NotificationHandle() = default;
    explicit NotificationHandle(std::shared_ptr<IVirtualDestroy> record) : m_record(std::move(record)) {}

    void Reset() { m_record.reset(); }
    bool Empty() const { return !m_record; }

private:
    std::shared_ptr<IVirtualDestroy> m_record;
};

}  // namespace Utils
