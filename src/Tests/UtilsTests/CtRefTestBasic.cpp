// Built-in check of cross-thread references and their hosts, also run by the run mode
// "CtRefTest" (registered with the group). Every host belongs to CtTestObj, whose posted closures run at once on the
// posting thread, so each outcome is visible on the next line.

#include <functional>
#include <memory>
#include <string>

#include <boost/optional.hpp>
#include <boost/scoped_ptr.hpp>

#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/CrossThreadRef.h"
#include "Utils/LexicalCastV2.h"
#include "Utils/ThreadRunFn.h"
#include "Utils/TutUtils.h"

namespace {

using Utils::AnyValueHolder;
using Utils::CtRefImpl::CrossThreadRef;
using Utils::CtRefImpl::CrossThreadRefHostEx;

struct CtTestObj : Utils::CtRefImpl::InlinePostOwner {};

using Host = CrossThreadRefHostEx<1>;
using VoidRef = CrossThreadRef<std::function<void()>>;

int ToInt(const std::string& s) { return LexicalCast<int>(s); }

class BasicTests {
public:
    static void FuncCall() {
        CtTestObj owner;
        Host host(owner);
        int val = 0;
        // Each call overwrites val, so every check below sees the result of the latest call only:
        // "100" and 15 give 115.
        std::function<void(const std::string&, int)> fn = [&val](const std::string& s, int n) { val = ToInt(s) + n; };

        auto ref = host.MakeRef(fn);
        ref("100", 15);
        TUT_ASSERT(val == 115);

        std::function<void(const std::string&, int)> asFunction = ref.AsFunction();
        asFunction("2", 2);
        TUT_ASSERT(val == 4);

        // A default-made reference is empty, and an empty one is not alive either.
        ref = decltype(ref)();
        TUT_ASSERT(!ref && ref.Empty() && !ref.Alive());

        // Calling an empty reference, or turning it into a function, is a failed assertion unless
        // it was built with another policy, as the next two are.
        Utils::CheckAssertion([&] { ref("1", 1); }, true);
        Utils::CheckAssertion([&] { ref.AsFunction(); }, true);
        Utils::CheckAssertion([] { VoidRef()(); }, true);

        // Built with false, an empty reference swallows the call and reports it by returning
        // false.
        VoidRef ignoring(false);
        const bool ok = ignoring();
        TUT_ASSERT(!ok);

        int counter = 0;
        // Here the handler runs in place of the missing target, once for the call.
        VoidRef handled(VoidRef::EmptyHandler([&counter](const Utils::IVirtualDestroy&) { ++counter; }));
        handled();
        TUT_ASSERT(counter == 1);

        auto forwarding = host.MakeRef([&fn](const std::string& s, int n) { fn(s, n); });
        forwarding("57", 3);
        TUT_ASSERT(val == 60);
    }

    static void InterfaceCall() {
        struct X {
            void Set(const std::string& s, int n) { m_val = ToInt(s) + n; }
            int m_val = 0;
        };
        CtTestObj owner;
        Host host(owner);
        X x;
        // The reference points at x without owning it. Call takes either a member function with
        // its arguments or a function that receives the pointer.
        auto ref = host.MakeRef(&x);
        ref.Call(&X::Set, "400", 17);
        TUT_ASSERT(x.m_val == 417);
        const bool res = ref.Call([](X* p) { p->m_val = ToInt("15") + 5; });
        TUT_ASSERT(res && x.m_val == 20);
    }

    static void HostDestroyed() {
        CtTestObj owner;
        // Held by pointer so that the host can go before its reference. A call then returns false
        // and does not assert, unlike a call of an empty reference.
        boost::scoped_ptr<Host> host(new Host(owner));
        auto ref = host->MakeRef([](const std::string&) {});
        TUT_ASSERT(ref);
        host.reset();
        TUT_ASSERT(!ref);
        TUT_ASSERT(!ref("123"));
    }

    static void RefLostNotify() {
        CtTestObj owner;
        Host host(owner);
        int count = 0;
        // The second argument runs when the last copy of the reference is gone. The unique_ptr
        // lets the test choose that moment: the inner copy and the function go first and must
        // leave count at 0.
        auto ref = std::make_unique<VoidRef>(host.MakeRef([] {}, [&count] { ++count; }));
        {
            VoidRef copy = *ref;
            std::function<void()> asFunction = ref->AsFunction();
        }
        TUT_ASSERT(count == 0);
        ref.reset();
        TUT_ASSERT(count == 1);
    }

    static void HostLostNotify() {
        CtTestObj owner;
        // Holds the targets of the notifications and outlives the hosts that are destroyed below,
        // so these calls can still arrive.
        Host mainHost(owner);
        int counter = 0;
        auto counting = [&counter] { ++counter; };

        {
            boost::scoped_ptr<Host> host1(new Host(owner));
            auto ref = host1->MakeRef([] {});
            ref.SetHostLostNotify(mainHost.MakeRef(counting));
            // The same handler set twice counts twice. With the one on ref2 that makes 3; the
            // plain copy of ref adds none.
            ref.SetHostLostNotify(mainHost.MakeRef(counting));
            VoidRef copy = ref;
            auto ref2 = host1->MakeRef([] {});
            ref2.SetHostLostNotify(mainHost.MakeRef(counting));
            host1.reset();
            TUT_ASSERT(counter == 3);
        }

        counter = 0;
        {
            Host host2(owner);
            {
                // This reference is lost before its host, and its notification goes with it, so
                // only the one on kept fires.
                auto gone = host2.MakeRef([] {});
                gone.SetHostLostNotify(mainHost.MakeRef(counting));
            }
            auto kept = host2.MakeRef([] {});
            kept.SetHostLostNotify(mainHost.MakeRef(counting));
            host2.Destroy();
            TUT_ASSERT(counter == 1);
        }

        counter = 0;
        {
            Host host3(owner);
            boost::scoped_ptr<Host> host4(new Host(owner));
            auto first = host3.MakeRef([] {});
            first.SetHostLostNotify(host4->MakeRef(counting));
            auto second = host3.MakeRef([] {});
            second.SetHostLostNotify(mainHost.MakeRef(counting));
            // The order matters: host4 owns the target of the first notification and is gone when
            // host3 ends, so only the second one counts. Swapping the two lines would give 2.
            host4.reset();
            host3.Destroy();
            TUT_ASSERT(counter == 1);
        }

        {
            boost::scoped_ptr<Host> host5(new Host(owner));
            auto ref = host5->MakeRef([] {});
            host5.reset();
            TUT_ASSERT(!ref);
            bool fired = false;
            // Set after the host is gone, the notification fires at once, so a late caller does
            // not miss the loss.
            ref.SetHostLostNotify(mainHost.MakeRef([&fired] { fired = true; }));
            TUT_ASSERT(fired);
        }
    }

    static void DirectCall() {
        struct X {
            int Add(const std::string& s, int n) { return ToInt(s) + n; }
            std::string Mul(const std::string& s, int n) { return std::to_string(ToInt(s) * n); }
        };
        CtTestObj owner;
        boost::scoped_ptr<Host> host(new Host(owner));
        X x;
        auto ref = host->MakeRef(&x);
        // DirectCall hands back the method's return value in an optional, here 123 + 4 = 127. Once
        // the host is gone the optional is empty, which is how a caller tells a missing target
        // from a result.
        boost::optional<int> res = ref.DirectCall(&X::Add, "123", 4);
        TUT_ASSERT(*res == 127);
        boost::optional<std::string> res2 = ref.DirectCall(&X::Mul, "2", 3);
        TUT_ASSERT(*res2 == "6");
        host.reset();
        res = ref.DirectCall(&X::Add, "123", 4);
        TUT_ASSERT(!res);
    }

    // The number in the host type decides whether MakeRef may be called from a thread other than
    // the one that made the host: RunAll expects an assertion with 1 and none with 0.
    template <class THost>
    struct CreateRefInThread {
        static void Run(bool mustFail) {
            CtTestObj owner;
            THost host(owner);
            bool wasAssertion = false;
            // The closure uses host and wasAssertion of this frame by reference, so the code
            // relies on reset() to wait for the thread before both are used again. CheckAssertion
            // gets false here because its answer is wanted, not a required failure.
            Utils::ThreadRunFn(
                [&] { wasAssertion = Utils::CheckAssertion([&host] { host.MakeRef([] {}); }, false); }, "")
                .reset();
            host.Destroy();
            TUT_ASSERT(wasAssertion == mustFail);
        }
    };

    static void HostDestroyedResult() {
        CtTestObj owner;
        Host h(owner);
        Host notifyHost(owner);
        int counter = 0;
        AnyValueHolder result;

        TUT_ASSERT(h && !h.Destroyed());
        auto ref = h.MakeRef([] {});
        ref.SetHostLostNotify(notifyHost.MakeRef([&counter] { ++counter; }));
        // A notification may take the host's result or, like the one above, no argument; both are
        // called.
        ref.SetHostLostNotify(notifyHost.MakeRef([&](const AnyValueHolder& r) {
            result = r;
            ++counter;
        }));

        const std::string strResult = "Boom!";
        // The value given to Destroy goes to the notifications and stays readable through the
        // reference afterwards.
        h.Destroy(AnyValueHolder(strResult));
        TUT_ASSERT(!h && h.Destroyed());
        TUT_ASSERT(!ref && ref.HostDestroyed());
        // A destroyed host can no longer be locked; trying is a failed assertion.
        Utils::CheckAssertion([&h] { h.GetLock(); }, true);
        TUT_ASSERT(counter == 2);
        TUT_ASSERT(result.Equal(strResult));
        TUT_ASSERT(ref.HostDestroyedResult().Equal(strResult));
    }

    static void CopyAndOwnerCheck() {
        CtTestObj owner;
        Host host(owner);
        auto ref = host.MakeRef([] {});
        auto refCopy = ref;
        // Being a copy means coming from the same MakeRef call. ref2 has the same kind of target
        // and the same host, yet is no copy of ref.
        TUT_ASSERT(ref.IsCopy(refCopy));
        refCopy = VoidRef();
        TUT_ASSERT(!ref.IsCopy(refCopy));
        auto ref2 = host.MakeRef([] {});
        TUT_ASSERT(!ref.IsCopy(ref2));
        TUT_ASSERT(ref.IsSameHost(ref2));
    }
};

// Each test makes its own owner and hosts, so none depends on the order here.
void RunAll() {
    BasicTests::FuncCall();
    BasicTests::InterfaceCall();
    BasicTests::HostDestroyed();
    BasicTests::RefLostNotify();
    BasicTests::HostLostNotify();
    BasicTests::DirectCall();
    BasicTests::CreateRefInThread<CrossThreadRefHostEx<1>>::Run(true);
    BasicTests::CreateRefInThread<CrossThreadRefHostEx<0>>::Run(false);
    BasicTests::HostDestroyedResult();
    BasicTests::CopyAndOwnerCheck();
}

}  // namespace

namespace UtilsTests {

void CtRefTest() { RunAll(); }

}  // namespace UtilsTests
