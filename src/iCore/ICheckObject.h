#pragma once

#include <atomic>
#include <cstdint>

#include "ESS/Assert.h"
#include "Utils/IBasicInterface.h"

namespace iCore {

// Hands out the check signatures of the message objects bound to one thread.
class ICheckGenerator : public Utils::IBasicInterface {
public:
    virtual int GenerateCheck() = 0;
};

// The signature a message object carries while it lives: a message records it when it is
// built and runs only while the object still has it, so a message never reaches another
// object that happens to live at the same address later. 0 means "no object".
class ICheckObject {
public:
    std::int32_t CheckSignature() const { return m_checkSignature.Get(); }

    void SignatureCheck(int signature) const { ESS_ASSERT(signature == m_checkSignature.Get()); }

protected:
    ICheckObject() = default;
    ~ICheckObject() = default;
    ICheckObject(const ICheckObject&) = delete;
    ICheckObject& operator=(const ICheckObject&) = delete;

    struct AtomicSignature {
        std::atomic<std::int32_t> m_value{0};
        std::int32_t Get() const { return m_value.load(std::memory_order_acquire); }
        void Set(std::int32_t value) { m_value.exchange(value); }
    };

    // Read by senders on any thread, written by the owner on its thread.
    AtomicSignature m_checkSignature;
};

}  // namespace iCore
