#pragma once

#include "ESS/Assert.h"

namespace Win32 {

// Plain close of a descriptor (through Platform::UniqueFd), result not looked at.
void CloseFd(int fd);

// Owns one OS handle and closes it with CloseFn; neither copied nor assigned.
template <class H, void (*CloseFn)(H), H NullValue>
class HWinObj {
public:
    HWinObj() = default;
    explicit HWinObj(H h) : m_h(h) {}
    virtual ~HWinObj() {
        if (m_h != NullValue) CloseFn(m_h);
        m_h = NullValue;
    }
    HWinObj(const HWinObj&) = delete;
    HWinObj& operator=(const HWinObj&) = delete;

    virtual bool Valid() const { return m_h != NullValue; }

    virtual void Close() {
        if (!Valid()) return;
        CloseFn(m_h);
        m_h = NullValue;
    }

    operator H() const {
        ESS_ASSERT(Valid() && "Invalid HWINOBJ");
        return m_h;
    }

protected:
    H m_h = NullValue;
};

using FdHolder = HWinObj<int, &CloseFd, -1>;

// A descriptor holder for which every negative value means "no descriptor".
class WinHandle : public FdHolder {
public:
    using FdHolder::FdHolder;
    ~WinHandle() override {
        // An invalid value is never handed to close.
        if (!Valid()) m_h = -1;
    }
    bool Valid() const override { return m_h >= 0; }
};

}  // namespace Win32
