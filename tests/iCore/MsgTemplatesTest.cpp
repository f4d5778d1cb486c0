/*
 * Checks the message templates that bind an object, a method and optionally a parameter. Messages
 * are executed, cloned and described directly on the test's thread; the message thread is there
 * because a receiver needs one. The keep flag decides who owns a pointer parameter, and that in
 * turn decides whether the message may be cloned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "Platform/TypeName.h"
#include "Support/AssertionCatcher.h"
#include "iCore/MsgTemplates.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgThreadTestUtils.h"

namespace {

using iCore::MsgBase;
using iCore::MsgThread;
using iCoreTest::c_normal;
using iCoreTest::TestObj;
using iCoreTest::Tracker;

// Take stores the pointer and does not delete it, so a counted deletion of a tracker comes from
// the message.
class Receiver : public TestObj {
public:
    using TestObj::TestObj;
    void Take(Tracker* p) { m_seen.push_back(p); }
    void TakeInt(int v) { Record(std::to_string(v)); }
    std::vector<Tracker*> m_seen;
};

using PtrMsg = iCore::MsgParam<Receiver*, void (Receiver::*)(Tracker*), Tracker*>;

TEST(MsgTemplatesTest, APointerParameterIsOwnedOnlyWhenTheMessageDoesNotKeepIt) {
    MsgThread thread("Owns", c_normal, true, true);
    Receiver obj(thread);
    for (bool keep : {false, true}) {
        for (bool execute : {false, true}) {
            SCOPED_TRACE(std::string("keep ") + (keep ? "1" : "0") + ", execute " + (execute ? "1" : "0"));
            std::atomic<int> deleted{0};
            auto* pTracker = new Tracker(&deleted);
            // The receiver is shared by all four combinations, so what the previous one left has
            // to go.
            obj.m_seen.clear();
            {
                std::unique_ptr<MsgBase> msg(new PtrMsg(&obj, &Receiver::Take, pTracker, keep));
                if (execute) msg->Execute();
            }
            // The pointers are compared but not followed, because without keep the tracker is
            // already deleted here.
            EXPECT_EQ(obj.m_seen, execute ? std::vector<Tracker*>{pTracker} : std::vector<Tracker*>{});
            EXPECT_EQ(deleted.load(), keep ? 0 : 1);
            // A kept parameter stays with the caller, so the test has to free it.
            if (keep) delete pTracker;
        }
    }
}

TEST(MsgTemplatesTest, AKeptParameterMessageClonesAnyNumberOfTimesWithTheSameParameter) {
    MsgThread thread("Clones", c_normal, true, true);
    Receiver obj(thread);
    std::atomic<int> deleted{0};
    Tracker tracker(&deleted);
    PtrMsg original(&obj, &Receiver::Take, &tracker, true);
    for (int i = 0; i < 3; ++i) {
        // Each clone is destroyed at the end of its pass. If one owned the parameter, it would
        // delete a tracker that lives on the stack.
        std::unique_ptr<MsgBase> clone(original.Clone());
        clone->Execute();
    }
    EXPECT_EQ(obj.m_seen, (std::vector<Tracker*>{&tracker, &tracker, &tracker}));
    EXPECT_EQ(deleted.load(), 0);
}

TEST(MsgTemplatesTest, CloningAMessageThatOwnsItsParameterIsRefused) {
    MsgThread thread("NoClone", c_normal, true, true);
    Receiver obj(thread);
    std::atomic<int> deleted{0};
    PtrMsg owning(&obj, &Receiver::Take, new Tracker(&deleted), false);
    Testing::AssertionCatcher catcher;
    // Two messages owning one tracker would delete it twice, so Clone asserts that the parameter
    // is kept.
    EXPECT_EQ(catcher.Catch([&] { delete owning.Clone(); }), L"m_keepParam");
    // Has no parameter and hence nothing to own, so it can be cloned freely.
    iCore::MsgSimple<Receiver*, void (Receiver::*)()> simple(&obj, &Receiver::Nop);
    std::unique_ptr<MsgBase> clone(simple.Clone());
    EXPECT_NE(clone, nullptr);
}

TEST(MsgTemplatesTest, DescriptionNamesTheObjectTypeAndTheParameterType) {
    MsgThread thread("Text", c_normal, true, true);
    Receiver obj(thread);
    iCore::MsgParam<Receiver*, void (Receiver::*)(int), int> withParam(&obj, &Receiver::TakeInt, 5, true);
    iCore::MsgSimple<Receiver*, void (Receiver::*)()> simple(&obj, &Receiver::Nop);
    // Taken from the platform's own function because the spelling of a type name varies between
    // compilers.
    const std::string objType = Platform::TypeNameOf<Receiver*>();
    EXPECT_NE(objType.find("Receiver"), std::string::npos);
    EXPECT_EQ(withParam.ToString(), "Msg " + objType + " param int");
    EXPECT_EQ(simple.ToString(), "Msg " + objType);
}

TEST(MsgTemplatesTest, AMessageRunsOnlyForTheObjectItWasAddressedTo) {
    MsgThread thread("Signature", c_normal, true, true);
    Receiver first(thread), second(thread);
    iCore::MsgParam<Receiver*, void (Receiver::*)(int), int> msg(&first, &Receiver::TakeInt, 1, true);
    EXPECT_TRUE(msg.IsDestinationTo(&first));
    EXPECT_FALSE(msg.IsDestinationTo(&second));
    // The message records the signature of its destination, and the second object's different one
    // makes the check below fail.
    EXPECT_EQ(msg.RecordedSignature(), first.CheckSignature());
    EXPECT_NE(first.CheckSignature(), second.CheckSignature());
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([&] { second.SignatureCheck(msg.RecordedSignature()); }),
              L"signature == m_checkSignature.Get()");
}

}  // namespace
