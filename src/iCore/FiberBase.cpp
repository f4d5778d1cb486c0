#include "iCore/FiberBase.h"

#include <memory>
#include <utility>

#include <boost/context/fiber.hpp>
#include <boost/context/fixedsize_stack.hpp>

#include "ESS/Assert.h"
#include "iCore/FiberSanitizerHooks.h"
#include "iCore/MsgTemplates.h"

namespace iCore {

namespace ctx = boost::context;

class FiberBase::Context {
public:
    details::FiberSanitizerHooks m_hooks;  // first: outlives both continuations
    ctx::fiber m_body;                     // resumes the body; empty once the body has ended
    ctx::fiber m_resumer;                  // inside the body: resumes whoever switched into it
};

namespace {

// The fixed-size heap stack, whose place the sanitizer hooks need to know.
class BodyStack {
public:
    explicit BodyStack(details::FiberSanitizerHooks& hooks) : m_stack(FiberBase::c_stackSize), m_hooks(&hooks) {}

    ctx::stack_context allocate() {
        ctx::stack_context stack = m_stack.allocate();
        m_hooks->SetBodyStack(static_cast<const char*>(stack.sp) - stack.size, stack.size);
        return stack;
    }

    void deallocate(ctx::stack_context& stack) noexcept { m_stack.deallocate(stack); }

private:
    ctx::fixedsize_stack m_stack;
    details::FiberSanitizerHooks* m_hooks;
};

}  // namespace

const char* FiberStateName(FiberState state) {
    switch (state) {
        case FiberState::Running:
            return "Running";
        case FiberState::Completed:
            return "Completed";
        case FiberState::Aborted:
            return "Aborted";
    }
    return "Unknown";
}

FiberBase::FiberBase(MsgThread& thread) : MsgObject(thread, NotOwned), m_fiber(std::make_unique<Context>()) {}

FiberBase::FiberBase() : MsgObject(NotOwned), m_fiber(std::make_unique<Context>()) {}

FiberBase::~FiberBase() {
    // A body left suspended (EndBody not reached) is unwound here by Boost.Context itself.
    m_fiberReturn.clear();
    m_fiber.reset();
}

void FiberBase::Start() {
    m_fiber->m_body = ctx::fiber(std::allocator_arg, BodyStack(m_fiber->m_hooks), [this](ctx::fiber&& resumer) {
        m_fiber->m_hooks.OnBodyEntered();
        m_fiber->m_resumer = std::move(resumer);
        m_fiberReturn = [this] {
            m_fiber->m_hooks.BeforeLeaveBody(false);
            m_fiber->m_resumer = std::move(m_fiber->m_resumer).resume();
            m_fiber->m_hooks.OnBodyEntered();
        };
        // Nothing may cross the context boundary: whatever leaves the body is kept here,
        // except Boost.Context's own unwinding of a fiber destroyed while suspended.
        try {
            RunBody();
        } catch (const ctx::detail::forced_unwind&) {
            throw;
        } catch (...) {
            m_error = std::current_exception();
        }
        m_state = m_error ? State::Aborted : State::Completed;
        m_fiberReturn.clear();
        OnBodyEnded();
        m_fiber->m_hooks.BeforeLeaveBody(true);
        return std::move(m_fiber->m_resumer);
    });
    Resume();
}

void FiberBase::Resume() {
    ESS_ASSERT(!m_inBody);
    CheckContext();
    ESS_ASSERT(m_fiber->m_body);
    m_inBody = true;
    m_fiber->m_hooks.BeforeEnterBody();
    m_fiber->m_body = std::move(m_fiber->m_body).resume();
    m_fiber->m_hooks.AfterLeaveBody();
    m_inBody = false;
    if (!m_fiber->m_body) m_fiber->m_hooks.BodyEnded();
}

void FiberBase::SwitchToResumer() {
    ++m_suspendCount;
    ESS_ASSERT(m_fiberReturn);
    // Empty while the body is suspended, so that a call from outside the body is refused.
    boost::function<void()> back;
    back.swap(m_fiberReturn);
    back();
    m_fiberReturn.swap(back);
}

void FiberBase::EndBody() {
    ESS_ASSERT(!m_inBody);
    if (m_state != State::Running || !m_fiber->m_body) return;
    m_abort = true;
    Resume();
}

bool FiberBase::TryPost(boost::function<void()> fn) {
    using Fn = boost::function<void()>;
    auto* pMsg =
        new MsgParam<MsgObject*, void (MsgObject::*)(Fn&), Fn>(this, &FiberBase::RunFunctor<Fn>, std::move(fn), true);
    if (TryPutMsgToThread(pMsg)) return true;
    delete pMsg;
    return false;
}

}  // namespace iCore
