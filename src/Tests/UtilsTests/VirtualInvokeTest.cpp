/*
 * Checks that the wrappers of Utils/VirtualInvoke.h, called through IVirtualInvoke, reach free
 * functions and methods with the right arguments. FunctionsTest observes the effects in two
 * globals, MethodsTest in the fields of its own object, and both also look at the Param objects
 * they pass. Each wrapper goes through Run, which invokes it once and destroys it, and the effect
 * is asserted afterwards. The steps build on each other, so their order matters.
 */
#include <memory>

#include "ESS/Assert.h"
#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"
#include "Utils/VirtualInvoke.h"

namespace {

// Differs from the zero that the values start with, so a call that never happened shows up.
const int CDefaultVal = 5;

int GValue = 0;
bool GParamIs0 = false;

class Param {
public:
    explicit Param(int val) : m_val(val) {}
    int GetVal() const { return m_val; }
    void SetVal(int val) { m_val = val; }

private:
    int m_val;
};

// A minimal owning pointer.
template <class T>
class SmartPtr {
public:
    explicit SmartPtr(T* p) : m_p(p) {}
    ~SmartPtr() { delete m_p; }
    // A copy would delete the same object a second time.
    SmartPtr(const SmartPtr&) = delete;
    SmartPtr& operator=(const SmartPtr&) = delete;

    T* operator->() const {
        ESS_ASSERT(m_p != 0);
        return m_p;
    }
    // Lends the pointer; the SmartPtr still deletes it.
    T* Get() const { return m_p; }

private:
    T* m_p;
};

void FnSetDefault() { GValue = CDefaultVal; }
// Adds instead of setting, so the result also counts the calls: 5 becomes 10 after one and would
// be 15 after two.
void FnAddToValue(int value) { GValue += value; }
void FnSetParamToDefault(Param& p) { p.SetVal(CDefaultVal); }
void FnCheckParam(const Param& p) { TUT_ASSERT(p.GetVal() == CDefaultVal); }

void FnSetParamTo0(Param* p) {
    TUT_ASSERT(p != 0);
    p->SetVal(0);
}

void FnCheckParamIs0(const Param* p) {
    TUT_ASSERT(p != 0);
    TUT_ASSERT(p->GetVal() == 0);
    // The target cannot change a const Param, so this flag is the evidence that it ran.
    GParamIs0 = true;
}

// Builds, invokes and destroys one wrapper.
void Run(Utils::IVirtualInvoke* pInvoke) {
    // Ownership is taken before the call, so the wrapper is destroyed even if the target throws.
    std::unique_ptr<Utils::IVirtualInvoke> invoke(pInvoke);
    invoke->Invoke();
}

class VITest {
public:
    void FunctionsTest() {
        Run(new Utils::VIFunction(&FnSetDefault));
        TUT_ASSERT(GValue == CDefaultVal);

        Run(new Utils::VIFunctionWithParam<int>(&FnAddToValue, CDefaultVal));
        TUT_ASSERT(GValue == (CDefaultVal * 2));

        Param p(0);
        // The wrapper has to refer to p itself: with a copy, p would stay 0 and the FnCheckParam
        // call after it would fail.
        Run(new Utils::VIFunctionWithRefParam<Param>(&FnSetParamToDefault, p));
        Run(new Utils::VIFunctionWithConstRefParam<Param>(&FnCheckParam, p));
        Run(new Utils::VIFunctionWithParam<Param*>(&FnSetParamTo0, &p));
        TUT_ASSERT(p.GetVal() == 0);

        // Starts at 5, so that the 0 expected below can come from the call alone.
        SmartPtr<Param> pP(new Param(CDefaultVal));
        Run(new Utils::VIFunctionWithParam<Param*>(&FnSetParamTo0, pP.Get()));
        TUT_ASSERT(pP->GetVal() == 0);

        SmartPtr<Param> pZero(new Param(0));
        Run(new Utils::VIFunctionWithParam<const Param*>(&FnCheckParamIs0, pZero.Get()));
        TUT_ASSERT(GParamIs0);
    }

    void MethodsTest() {
        // These targets are private; their addresses can be taken because this code is inside the
        // class.
        Run(new Utils::VIMethod<VITest>(&VITest::SetDefault, this));
        TUT_ASSERT(m_val == CDefaultVal);

        Run(new Utils::VIMethodWithParam<VITest, int>(&VITest::AddToValue, this, CDefaultVal));
        TUT_ASSERT(m_val == (CDefaultVal * 2));

        Param p2(0);
        Run(new Utils::VIMethodWithRefParam<VITest, Param>(&VITest::SetParamToDefault, this, p2));
        Run(new Utils::VIMethodWithConstRefParam<VITest, Param>(&VITest::CheckParam, this, p2));

        const int val = 8;
        // p2 holds 5 here, so reading 8 afterwards shows that both arguments arrived.
        Run(new Utils::VIMethodWithTwoParam<VITest, Param, int>(&VITest::SetParamVal, this, p2, val));
        TUT_ASSERT(p2.GetVal() == val);

        Run(new Utils::VIMethodWithParam<VITest, Param*>(&VITest::SetParamTo0, this, &p2));
        TUT_ASSERT(p2.GetVal() == 0);

        SmartPtr<Param> pP2(new Param(CDefaultVal));
        Run(new Utils::VIMethodWithParam<VITest, Param*>(&VITest::SetParamTo0, this, pP2.Get()));
        TUT_ASSERT(pP2->GetVal() == 0);

        SmartPtr<Param> pZero(new Param(0));
        Run(new Utils::VIMethodWithParam<VITest, const Param*>(&VITest::CheckParamIs0, this, pZero.Get()));
        TUT_ASSERT(m_paramIs0);
    }

private:
    void SetDefault() { m_val = CDefaultVal; }
    void AddToValue(int value) { m_val += value; }
    void SetParamToDefault(Param& p) { p.SetVal(CDefaultVal); }
    void CheckParam(const Param& p) { TUT_ASSERT(p.GetVal() == CDefaultVal); }
    void SetParamVal(Param& p, const int& val) { p.SetVal(val); }

    void SetParamTo0(Param* p) {
        TUT_ASSERT(p != 0);
        p->SetVal(0);
    }

    void CheckParamIs0(const Param* p) {
        TUT_ASSERT(p != 0);
        TUT_ASSERT(p->GetVal() == 0);
        m_paramIs0 = true;
    }

    int m_val = 0;
    bool m_paramIs0 = false;
};

}  // namespace

void UtilsTests::VirtualInvokeTest() {
    // The globals outlive a run. A GParamIs0 left true by an earlier one would let its check pass
    // without the call.
    GValue = 0;
    GParamIs0 = false;
    VITest test;
    test.FunctionsTest();
    test.MethodsTest();
}
