// A COM client of Pavona.dll under Wine: the class object and the module's lock count, creation
// standalone and aggregated, the interface map, the scripting-safety, site, connection-point and
// error-info interfaces as one table, the type library, dispatch with and without it
// registered, and DllInstall's per-user switch.
//
// The library is loaded from a folder of its own beside this program: "full" holds the recording
// test driver beside it, "none" holds no driver.
#include <windows.h>
// After windows.h, which they need.
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "loaded_library.h"
#include "pavona_h.h"
#include "rfcard_methods.h"
#include "testdriver/testdriver.h"

namespace {

// Cuts the program's full path at its last separator of either kind and appends the stage:
// C:\t\client.exe with "full" gives C:\t\com_client\full. The result does not depend on the
// current directory.
std::wstring StageFolder(const wchar_t* variant) {
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    return path.substr(0, path.find_last_of(L"\\/")) + L"\\com_client\\" + variant;
}

// Owns one reference. Copying is deleted because two owners would release the same reference
// twice, and Reset clears p so that the destructor does nothing after an early release. out and
// put hand over the address without releasing what is there, so a Ref must be empty, or Reset,
// before it is filled again.
template <typename T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Reset(); }
    void Reset() {
        if (p != nullptr) {
            p->Release();
            p = nullptr;
        }
    }
    void** out() { return reinterpret_cast<void**>(&p); }
    T** put() { return &p; }
    T* operator->() const { return p; }
};

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using NoArgFn = HRESULT(STDAPICALLTYPE*)();
using InstallFn = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);

// Pavona.dll of one stage folder, loaded by full path for the life of the test.
class Server {
  public:
    // Looks up each entry point by name once. The results are const function pointers, valid as
    // long as library_ keeps the module loaded, so they must not be copied out and used after the
    // Server is gone.
    explicit Server(const wchar_t* variant)
        : library_(StageFolder(variant) + L"\\Pavona.dll"),
          getClassObject(library_.find<GetClassObjectFn>("DllGetClassObject")),
          canUnloadNow(library_.find<NoArgFn>("DllCanUnloadNow")),
          registerServer(library_.find<NoArgFn>("DllRegisterServer")),
          unregisterServer(library_.find<NoArgFn>("DllUnregisterServer")),
          install(library_.find<InstallFn>("DllInstall")) {}
    bool ok() const { return getClassObject != nullptr && install != nullptr; }

    // A control object's interface, through the class object.
    template <typename T>
    HRESULT Create(REFIID riid, Ref<T>* out, IUnknown* outer = nullptr) {
        Ref<IClassFactory> factory;
        HRESULT hr = getClassObject(CLSID_RfCard, IID_IClassFactory, factory.out());
        if (FAILED(hr)) {
            return hr;
        }
        return factory->CreateInstance(outer, riid, out->out());
    }

  private:
    const rftest::LoadedLibrary library_;  // before the entry points, which are looked up in it

  public:
    const GetClassObjectFn getClassObject;
    const NoArgFn canUnloadNow;
    const NoArgFn registerServer;
    const NoArgFn unregisterServer;
    const InstallFn install;
};

// Takes ownership: the BSTR is freed here, so the caller may reuse the same variable for the next
// call but must not read the old value. A null BSTR gives "<null>" and an empty one gives "", so a
// test can tell the two apart. The length comes from the BSTR's own count, which keeps null
// characters inside the text.
std::wstring Take(BSTR s) {
    std::wstring out = s == nullptr ? L"<null>" : std::wstring(s, SysStringLen(s));
    SysFreeString(s);
    return out;
}

// The recording functions of the test driver that the "full" stage's control loaded.
struct Recorder {
    bool ok() const { return reset != nullptr && get != nullptr; }
    // Finds the driver module that is already in the process, so a Recorder is built after the
    // control has loaded it; the fields after this one are looked up in it. Default initialisers
    // run in declaration order, so library must stay above them.
    const rftest::LoadedLibrary library = rftest::LoadedLibrary::if_loaded(L"RFDLL32.dll");
    void (*const reset)() = library.find<void (*)()>("tdrv_reset");
    void (*const script)(const char*, int, const char*, int) =
        library.find<void (*)(const char*, int, const char*, int)>("tdrv_script");
    int (*const count)() = library.find<int (*)()>("tdrv_call_count");
    int (*const get)(int, TdrvCall*) = library.find<int (*)(int, TdrvCall*)>("tdrv_get_call");
};

// An outer object for aggregation: it counts its references and records what it is asked for;
// it answers IUnknown itself and hands every other query to the inner object.
class Outer : public IUnknown {
  public:
    // A plain pointer without a reference: the test's own Ref keeps the inner object alive. It
    // stays null while the inner object is being created, and until then any query other than
    // IUnknown gets E_NOINTERFACE.
    IUnknown* inner = nullptr;
    // Starts at 1 for the test itself. Release only counts down and deletes nothing, since the
    // object lives on the stack; the tests read the number to see who holds a reference.
    ULONG refs = 1;
    std::vector<IID> asked;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // Recorded before the answer is chosen, so refused queries are listed too.
        asked.push_back(riid);
        // Answering IUnknown here, and not through the inner object, gives the whole aggregate the
        // outer object's identity.
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner == nullptr ? E_NOINTERFACE : inner->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// A sink or site: answers IUnknown, and _IRfCardEvents when `events` is set; counts references.
class Peer : public IDispatch {
  public:
    // With events false the object refuses _IRfCardEvents, which makes it a sink that Advise has
    // to turn away, or a plain site.
    explicit Peer(bool events) : events_(events) {}
    ULONG refs = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        // A dispatch interface has the same vtable as IDispatch, so one pointer answers all three
        // identifiers. Each success adds a reference, which lets the tests read from refs how many
        // the control holds.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            (events_ && IsEqualIID(riid, DIID__IRfCardEvents))) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // No event is ever raised: any call here is a fault.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override {
        ADD_FAILURE() << "a sink was called";
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
        ADD_FAILURE() << "a sink was called";
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        ADD_FAILURE() << "a sink was called";
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        ADD_FAILURE() << "an event was raised";
        return E_NOTIMPL;
    }

  private:
    bool events_;
};

// server_ is a member, so Pavona.dll is loaded before SetUp and stays loaded until after TearDown.
// The Ref locals of a test body end before TearDown, so every object is gone before CoUninitialize
// and before the library is let go.
class ComClient : public ::testing::Test {
  protected:
    void SetUp() override {
        // SUCCEEDED and not S_OK, because CoInitialize returns S_FALSE on a thread that is already
        // initialised. That counts as a success too and needs the same CoUninitialize.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_TRUE(server_.ok());
    }
    void TearDown() override { CoUninitialize(); }
    Server server_{L"full"};
};

TEST_F(ComClient, TheClassObjectIsCachedAndHoldsAModuleLockWhileReferenced) {
    // A non-null start value, so that the null checks below prove that a failed call writes its
    // output and does not merely leave it alone.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(server_.getClassObject(CLSID_RfCard, IID_IClassFactory, nullptr), E_POINTER);
    // An interface identifier in the place of the class identifier: well formed, but no class of
    // this library.
    EXPECT_EQ(server_.getClassObject(IID_IRfCard, IID_IClassFactory, &p),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(server_.getClassObject(CLSID_RfCard, IID_IRfCard, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // The refused requests must leave no lock behind, or the counts that follow would start too
    // high.
    EXPECT_EQ(server_.canUnloadNow(), S_OK);

    Ref<IClassFactory> first, second;
    ASSERT_EQ(server_.getClassObject(CLSID_RfCard, IID_IClassFactory, first.out()), S_OK);
    ASSERT_EQ(server_.getClassObject(CLSID_RfCard, IID_IUnknown, second.out()), S_OK);
    // Both requests return the same object, compared as IUnknown. Releasing one of the two
    // references must therefore keep the module locked, and the other must still be usable.
    EXPECT_EQ(static_cast<IUnknown*>(first.p), static_cast<IUnknown*>(second.p));
    EXPECT_EQ(server_.canUnloadNow(), S_FALSE);
    second.Reset();
    EXPECT_EQ(server_.canUnloadNow(), S_FALSE);
    EXPECT_EQ(first->LockServer(TRUE), S_OK);
    first.Reset();
    EXPECT_EQ(server_.canUnloadNow(), S_FALSE);  // the server lock alone

    // The factory was released with the server lock still held, so it has to be fetched again to
    // undo the lock. That LockServer(FALSE) works through a later reference shows that the lock
    // belongs to the module and not to one holder.
    ASSERT_EQ(server_.getClassObject(CLSID_RfCard, IID_IClassFactory, first.out()), S_OK);
    EXPECT_EQ(first->LockServer(FALSE), S_OK);
    // A null output is refused, and the S_OK after the final Reset shows that the refusal left no
    // object counted.
    EXPECT_EQ(first->CreateInstance(nullptr, IID_IRfCard, nullptr), E_POINTER);
    first.Reset();
    EXPECT_EQ(server_.canUnloadNow(), S_OK);
}

TEST_F(ComClient, EachLiveObjectKeepsTheModuleLoaded) {
    Ref<IRfCard> a, b;
    ASSERT_EQ(server_.Create(IID_IRfCard, &a), S_OK);
    // Asked for as IDispatch but kept in a Ref<IRfCard>. This works because IRfCard is a dual
    // interface, derived from IDispatch, and the control answers both with one pointer, as the
    // interface map test checks.
    ASSERT_EQ(server_.Create(IID_IDispatch, &b), S_OK);
    EXPECT_NE(a.p, b.p);
    EXPECT_EQ(server_.canUnloadNow(), S_FALSE);
    a.Reset();
    EXPECT_EQ(server_.canUnloadNow(), S_FALSE);
    b.Reset();
    EXPECT_EQ(server_.canUnloadNow(), S_OK);
    // A failed creation leaves nothing behind.
    Ref<IClassFactory> refused;
    // The object does not offer IClassFactory, so creation gets as far as the interface query and
    // fails there.
    EXPECT_EQ(server_.Create(IID_IClassFactory, &refused), E_NOINTERFACE);
    EXPECT_EQ(refused.p, nullptr);
    EXPECT_EQ(server_.canUnloadNow(), S_OK);
}

TEST_F(ComClient, TheInterfaceMapAnswersItsSixInterfacesAndOneIdentity) {
    Ref<IUnknown> unknown;
    ASSERT_EQ(server_.Create(IID_IUnknown, &unknown), S_OK);
    Ref<IRfCard> card;
    ASSERT_EQ(unknown->QueryInterface(IID_IRfCard, card.out()), S_OK);
    // Standalone, IUnknown is answered through the first entry.
    EXPECT_EQ(unknown.p, static_cast<IUnknown*>(card.p));
    const IID* kMap[] = {&IID_IRfCard,           &IID_IDispatch,
                         &IID_ISupportErrorInfo, &IID_IConnectionPointContainer,
                         &IID_IObjectWithSite,   &IID_IObjectSafety};
    // COM's identity rule: from whichever interface one starts, a query for IUnknown has to give
    // the same pointer, as clients compare objects by it. Each entry is reached from the first
    // IUnknown and led back to it.
    for (const IID* iid : kMap) {
        Ref<IUnknown> itf, identity;
        ASSERT_EQ(unknown->QueryInterface(*iid, itf.out()), S_OK);
        ASSERT_EQ(itf->QueryInterface(IID_IUnknown, identity.out()), S_OK);
        EXPECT_EQ(identity.p, unknown.p);
    }
    Ref<IUnknown> dispatch;
    ASSERT_EQ(unknown->QueryInterface(IID_IDispatch, dispatch.out()), S_OK);
    EXPECT_EQ(dispatch.p, static_cast<IUnknown*>(card.p));  // the dual interface
    // Some of these belong near the object without being part of it: connection points are reached
    // through their container, and _IRfCardEvents is what a sink implements, not the control.
    const IID* kRefused[] = {&IID_IClassFactory, &IID_IConnectionPoint, &IID_IPersist,
                             &DIID__IRfCardEvents, &IID_IProvideClassInfo};
    for (const IID* iid : kRefused) {
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(unknown->QueryInterface(*iid, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(unknown->QueryInterface(IID_IRfCard, nullptr), E_POINTER);
}

TEST_F(ComClient, AggregationGivesTheInnerUnknownAndDelegatesToTheOuterObject) {
    Outer outer;
    Ref<IRfCard> refused;
    // With an outer object only IUnknown may be asked for at creation. An IRfCard returned here
    // would already delegate to the outer object, which would then have no way to reach the inner
    // one directly.
    EXPECT_EQ(server_.Create(IID_IRfCard, &refused, &outer), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused.p, nullptr);
    EXPECT_EQ(server_.canUnloadNow(), S_OK);

    Ref<IUnknown> inner;
    ASSERT_EQ(server_.Create(IID_IUnknown, &inner, &outer), S_OK);
    // Set after creation, because the pointer does not exist earlier. From here on the outer
    // object can pass queries inwards.
    outer.inner = inner.p;
    EXPECT_EQ(outer.refs, 1u);  // the inner object holds no reference to its outer one
    EXPECT_EQ(server_.canUnloadNow(), S_FALSE);
    // The inner object's own IUnknown does not delegate: it returns itself and leaves outer.refs
    // alone. This is the pointer that controls the inner object's lifetime.
    Ref<IUnknown> innerAgain;
    ASSERT_EQ(inner->QueryInterface(IID_IUnknown, innerAgain.out()), S_OK);
    EXPECT_EQ(innerAgain.p, inner.p);
    innerAgain.Reset();

    Ref<IRfCard> card;
    ASSERT_EQ(inner->QueryInterface(IID_IRfCard, card.out()), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the reference went to the outer object
    Ref<IUnknown> identity;
    // Asked through an ordinary interface, the same question goes to the outer object. Compare
    // innerAgain above: the two kinds of IUnknown must not be mixed up.
    ASSERT_EQ(card->QueryInterface(IID_IUnknown, identity.out()), S_OK);
    EXPECT_EQ(identity.p, static_cast<IUnknown*>(&outer));
    identity.Reset();
    // The safety query goes through the aggregate.
    Ref<IObjectSafety> safety;
    ASSERT_EQ(card->QueryInterface(IID_IObjectSafety, safety.out()), S_OK);
    // Drops the queries recorded so far, among them the one for IObjectSafety just above, so that
    // asked[0] is the first query made by the next call.
    outer.asked.clear();
    DWORD supported = 0, enabled = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    ASSERT_FALSE(outer.asked.empty());
    EXPECT_TRUE(IsEqualIID(outer.asked[0], IID_IDispatch));
    EXPECT_EQ(supported, 3u);
    BSTR r = nullptr;
    EXPECT_EQ(card->rf_beep(1, &r), S_OK);
    // Only the closing bar is checked, since no driver result is scripted in this test.
    EXPECT_EQ(Take(r).back(), L'|');
    // These two hold references on the outer object, not on the inner one, so they have to go
    // before inner.Reset destroys the object they point into. outer.refs falling from 3 to 1 shows
    // that both were given back.
    safety.Reset();
    card.Reset();
    EXPECT_EQ(outer.refs, 1u);
    inner.Reset();
    EXPECT_EQ(server_.canUnloadNow(), S_OK);
}

TEST_F(ComClient, VtableCallsReachTheDriverAndANullRetstrCallsNothing) {
    Ref<IRfCard> card;
    ASSERT_EQ(server_.Create(IID_IRfCard, &card), S_OK);
    const Recorder driver;  // the driver the object loaded
    ASSERT_TRUE(driver.ok());
    // Clears the recorded calls, so the count of 2 below covers just the two methods called here.
    driver.reset();
    // The length 9 is the eight characters and their terminator. The text comes back between bars
    // after the status, as 0|1A2B3C4D|.
    driver.script("rf_rd_cardnum", 0, "1A2B3C4D", 9);
    BSTR r = nullptr;
    EXPECT_EQ(card->rf_rd_cardnum(&r), S_OK);
    EXPECT_EQ(Take(r), L"0|1A2B3C4D|");
    BSTR user = SysAllocString(L"U1");
    // The null third argument checks that a missing BSTR reaches the driver as an empty string,
    // not as a null pointer.
    EXPECT_EQ(card->Rf_Card_Back(7, user, nullptr, user, 1, 2, 3, 4, &r), S_OK);
    EXPECT_EQ(Take(r), L"0|");
    ASSERT_EQ(driver.count(), 2);
    TdrvCall call{};
    // Calls are numbered from 0, so 1 is the second call, Rf_Card_Back. It has eight driver
    // arguments: the retstr pointer is the control's own and is not passed on.
    ASSERT_EQ(driver.get(1, &call), 1);
    EXPECT_STREQ(call.name, "Rf_Card_Back");
    ASSERT_EQ(call.argc, 8);
    // Pairs of argument position and expected value. Positions 1 to 3 are the strings, which are
    // checked separately.
    const int kInts[][2] = {{0, 7}, {4, 1}, {5, 2}, {6, 3}, {7, 4}};
    for (const auto& a : kInts) {
        EXPECT_EQ(call.args[a[0]].value, a[1]);
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(call.args[1].bytes), "U1");
    EXPECT_STREQ(reinterpret_cast<const char*>(call.args[2].bytes), "");
    // Reset again, so that a count of 0 at the end proves that a null retstr is refused before the
    // driver is reached, for card methods and for those that handle settings alike.
    driver.reset();
    EXPECT_EQ(card->rf_link_com(3, nullptr), E_POINTER);
    EXPECT_EQ(card->Rf_Card_Back(7, user, user, user, 1, 2, 3, 4, nullptr), E_POINTER);
    EXPECT_EQ(card->writeCommIni(5, nullptr), E_POINTER);
    EXPECT_EQ(card->readCommReg(nullptr), E_POINTER);
    EXPECT_EQ(driver.count(), 0);
    SysFreeString(user);
}

TEST(ComClientWithoutDriver, CreationSucceedsAndCardMethodsReportNoEntryPoint) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        // The block ends the lives of card and server, in that order, before CoUninitialize runs.
        Server server(L"none");
        ASSERT_TRUE(server.ok());
        Ref<IRfCard> card;
        ASSERT_EQ(server.Create(IID_IRfCard, &card), S_OK);
        // Shows that no driver was picked up from another folder, which would make the -9001
        // results below meaningless.
        EXPECT_FALSE(rftest::LoadedLibrary::is_loaded(L"RFDLL32.dll"));
        BSTR r = nullptr;
        EXPECT_EQ(card->rf_card(&r), S_OK);
        EXPECT_EQ(Take(r), L"-9001|");
        EXPECT_EQ(card->rf_rd_serial(&r), S_OK);
        // Two bars where rf_card has one: rf_rd_serial has an output text, and its place is kept,
        // empty, when the call cannot be made.
        EXPECT_EQ(Take(r), L"-9001||");
    }
    CoUninitialize();
}

// --- Scripting safety, site, connection point and error info ---------------------------------

struct Fixture26 {
    Ref<IUnknown> object;
    Ref<IObjectSafety> safety;
    Ref<IObjectWithSite> withSite;
    Ref<IConnectionPointContainer> container;
    Ref<IConnectionPoint> point;
    Ref<ISupportErrorInfo> errorInfo;
    Peer sink{true};
    Peer stranger{false};
    Peer site{false};
    // 99 is a value none of the steps expects, so an output that a call fails to write shows up in
    // the check.
    DWORD supported = 99, enabled = 99, cookie = 99;
};

struct Step {
    // One row of the table: act makes the call and returns its status, then check looks at what it
    // left in the shared Fixture26. The rows work on one object, so their order matters; moving or
    // removing one can change what later rows should see.
    const char* what;
    std::function<HRESULT(Fixture26&)> act;
    HRESULT status;
    std::function<void(Fixture26&)> check;
};

void Options(Fixture26& f, DWORD supported, DWORD enabled) {
    EXPECT_EQ(f.supported, supported);
    EXPECT_EQ(f.enabled, enabled);
}

TEST_F(ComClient, SafetySiteEventsAndErrorInfoBehaveAsATable) {
    Fixture26 f;
    ASSERT_EQ(server_.Create(IID_IUnknown, &f.object), S_OK);
    ASSERT_EQ(f.object->QueryInterface(IID_IObjectSafety, f.safety.out()), S_OK);
    ASSERT_EQ(f.object->QueryInterface(IID_IObjectWithSite, f.withSite.out()), S_OK);
    ASSERT_EQ(f.object->QueryInterface(IID_IConnectionPointContainer, f.container.out()), S_OK);
    ASSERT_EQ(f.object->QueryInterface(IID_ISupportErrorInfo, f.errorInfo.out()), S_OK);
    // The returned lambda keeps a reference to the identifier and runs later, in the loop over the
    // table. Pass the named IID constants, which live as long as the program, and not a temporary.
    auto get = [](REFIID iid) {
        return [&iid](Fixture26& x) {
            return x.safety->GetInterfaceSafetyOptions(iid, &x.supported, &x.enabled);
        };
    };
    auto set = [](REFIID iid, DWORD mask, DWORD enabled) {
        return [&iid, mask, enabled](Fixture26& x) {
            return x.safety->SetInterfaceSafetyOptions(iid, mask, enabled);
        };
    };
    auto options = [](DWORD s, DWORD e) { return [s, e](Fixture26& x) { Options(x, s, e); }; };
    auto nothing = [](Fixture26&) {};
    // The safety rows follow one mask through its changes. After 3 is enabled, mask 1 with value 0
    // clears only bit 1: (3 & ~1) | (0 & 1) = 2. Masks 4 and 7 both hold a bit outside the
    // supported 3, so the whole call is refused, even though 7 also names supported bits, and the
    // next row still reads 2.
    const Step kSteps[] = {
        {"new object: IDispatch supports 3, enables 0", get(IID_IDispatch), S_OK, options(3, 0)},
        {"every identifier of the map supports 3", get(IID_IUnknown), S_OK, options(3, 0)},
        {"IConnectionPointContainer", get(IID_IConnectionPointContainer), S_OK, options(3, 0)},
        {"null supported out",
         [](Fixture26& x) {
             return x.safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &x.enabled);
         },
         E_POINTER, nothing},
        {"enable 3 for IDispatch", set(IID_IDispatch, 3, 3), S_OK, nothing},
        {"one mask for the object: IRfCard reports 3", get(IID_IRfCard), S_OK, options(3, 3)},
        {"mask 1, enabled 0 leaves 2", set(IID_IObjectSafety, 1, 0), S_OK, nothing},
        {"... as IObjectWithSite reports", get(IID_IObjectWithSite), S_OK, options(3, 2)},
        {"mask 4 fails", set(IID_IDispatch, 4, 4), E_FAIL, nothing},
        {"mask 7 fails too", set(IID_IDispatch, 7, 0), E_FAIL, nothing},
        {"... and nothing changed", get(IID_ISupportErrorInfo), S_OK, options(3, 2)},
        {"IClassFactory: 0 and 0", get(IID_IClassFactory), E_NOINTERFACE, options(0, 0)},
        {"set for IClassFactory", set(IID_IClassFactory, 1, 1), E_NOINTERFACE, nothing},
        {"GetSite before SetSite",
         [](Fixture26& x) {
             x.cookie = 1;  // stands for the out pointer's old content
             // Any non-null address will do: the check is that GetSite sets the pointer to null
             // when no site is held.
             void* p = &x;
             const HRESULT hr = x.withSite->GetSite(IID_IUnknown, &p);
             EXPECT_EQ(p, nullptr);
             return hr;
         },
         E_FAIL, nothing},
        {"GetSite with a null out",
         [](Fixture26& x) { return x.withSite->GetSite(IID_IUnknown, nullptr); }, E_POINTER,
         nothing},
        {"SetSite keeps a reference", [](Fixture26& x) { return x.withSite->SetSite(&x.site); },
         S_OK, [](Fixture26& x) { EXPECT_EQ(x.site.refs, 2u); }},
        {"GetSite queries the site",
         [](Fixture26& x) {
             // Released at the end of the lambda, so the reference GetSite returned is given back.
             // The later check that site.refs is 1 after SetSite(null) depends on it.
             Ref<IDispatch> got;
             const HRESULT hr = x.withSite->GetSite(IID_IDispatch, got.out());
             EXPECT_EQ(got.p, static_cast<IDispatch*>(&x.site));
             return hr;
         },
         S_OK, nothing},
        {"GetSite for what the site lacks",
         [](Fixture26& x) {
             Ref<IUnknown> got;
             return x.withSite->GetSite(IID_IObjectSafety, got.out());
         },
         E_NOINTERFACE, nothing},
        {"SetSite(null) releases it", [](Fixture26& x) { return x.withSite->SetSite(nullptr); },
         S_OK, [](Fixture26& x) { EXPECT_EQ(x.site.refs, 1u); }},
        {"FindConnectionPoint for IPropertyNotifySink",
         [](Fixture26& x) {
             Ref<IConnectionPoint> p;
             return x.container->FindConnectionPoint(IID_IPropertyNotifySink, p.put());
         },
         CONNECT_E_NOCONNECTION, nothing},
        {"FindConnectionPoint with a null out",
         [](Fixture26& x) {
             return x.container->FindConnectionPoint(DIID__IRfCardEvents, nullptr);
         },
         E_POINTER, nothing},
        {"FindConnectionPoint for _IRfCardEvents",
         [](Fixture26& x) {
             // Kept in the fixture, as the rows from here on work on this connection point.
             return x.container->FindConnectionPoint(DIID__IRfCardEvents, x.point.put());
         },
         S_OK, nothing},
        {"the point's interface",
         [](Fixture26& x) {
             IID iid{};
             const HRESULT hr = x.point->GetConnectionInterface(&iid);
             EXPECT_TRUE(IsEqualIID(iid, DIID__IRfCardEvents));
             return hr;
         },
         S_OK, nothing},
        {"the point's container",
         [](Fixture26& x) {
             Ref<IConnectionPointContainer> c;
             const HRESULT hr = x.point->GetConnectionPointContainer(c.put());
             // Pointer equality, so the point leads back to the same object and not to a copy.
             EXPECT_EQ(c.p, x.container.p);
             return hr;
         },
         S_OK, nothing},
        {"Advise a sink without _IRfCardEvents",
         [](Fixture26& x) { return x.point->Advise(&x.stranger, &x.cookie); },
         CONNECT_E_CANNOTCONNECT,
         [](Fixture26& x) {
             // The cookie was 1 from the GetSite row, so 0 here means that Advise wrote it. A
             // stranger count of 1 means that the refused sink is not held.
             EXPECT_EQ(x.cookie, 0u);
             EXPECT_EQ(x.stranger.refs, 1u);
         }},
        {"Advise a null sink",
         [](Fixture26& x) {
             x.cookie = 7;
             return x.point->Advise(nullptr, &x.cookie);
         },
         E_POINTER, [](Fixture26& x) { EXPECT_EQ(x.cookie, 0u); }},
        {"first Advise: cookie 1", [](Fixture26& x) { return x.point->Advise(&x.sink, &x.cookie); },
         S_OK,
         [](Fixture26& x) {
             EXPECT_EQ(x.cookie, 1u);
             EXPECT_EQ(x.sink.refs, 2u);
         }},
        {"four more: cookies 2 to 5, past the first room for 4",
         [](Fixture26& x) {
             HRESULT hr = S_OK;
             // Stops at the first failure, so a broken Advise does not repeat the same error. Each
             // connection takes its own reference even for the same sink: 2 before the loop plus 4
             // gives 6.
             for (DWORD want = 2; want <= 5 && hr == S_OK; ++want) {
                 hr = x.point->Advise(&x.sink, &x.cookie);
                 EXPECT_EQ(x.cookie, want);
             }
             return hr;
         },
         S_OK, [](Fixture26& x) { EXPECT_EQ(x.sink.refs, 6u); }},
        {"Unadvise 2", [](Fixture26& x) { return x.point->Unadvise(2); }, S_OK,
         [](Fixture26& x) { EXPECT_EQ(x.sink.refs, 5u); }},
        {"Unadvise 2 again", [](Fixture26& x) { return x.point->Unadvise(2); },
         CONNECT_E_NOCONNECTION, nothing},
        {"Unadvise 0", [](Fixture26& x) { return x.point->Unadvise(0); }, CONNECT_E_NOCONNECTION,
         nothing},
        {"Unadvise past the array", [](Fixture26& x) { return x.point->Unadvise(99); },
         CONNECT_E_NOCONNECTION, nothing},
        {"the freed place is reused first",
         [](Fixture26& x) { return x.point->Advise(&x.sink, &x.cookie); }, S_OK,
         [](Fixture26& x) { EXPECT_EQ(x.cookie, 2u); }},
        {"EnumConnections lists every sink with its cookie",
         [](Fixture26& x) {
             // Cookie 2 was removed and then handed out again, so the connections are 1 to 5
             // without a gap and dwCookie equals i + 1 for each.
             Ref<IEnumConnections> e;
             HRESULT hr = x.point->EnumConnections(e.put());
             if (FAILED(hr)) {
                 return hr;
             }
             CONNECTDATA items[8] = {};
             ULONG fetched = 0;
             // Asking for more than there is gives S_FALSE together with the items that exist: 5
             // of the 8 asked for.
             EXPECT_EQ(e->Next(8, items, &fetched), S_FALSE);
             EXPECT_EQ(fetched, 5u);
             for (ULONG i = 0; i < fetched; ++i) {
                 EXPECT_EQ(items[i].dwCookie, i + 1);
                 EXPECT_EQ(items[i].pUnk, static_cast<IUnknown*>(&x.sink));
                 // Next hands out a reference with each sink, and the caller has to release it;
                 // the count of 6 checked after this row would otherwise be too high.
                 items[i].pUnk->Release();
             }
             EXPECT_EQ(e->Reset(), S_OK);
             // Moves to the fifth and last entry. The copy must start from that position and not
             // from the beginning, so its first item is cookie 5 and one more Skip runs off the
             // end.
             EXPECT_EQ(e->Skip(4), S_OK);
             Ref<IEnumConnections> copy;
             EXPECT_EQ(e->Clone(copy.put()), S_OK);
             // The fetched count may be null because exactly one item is asked for.
             EXPECT_EQ(copy->Next(1, items, nullptr), S_OK);
             EXPECT_EQ(items[0].dwCookie, 5u);
             items[0].pUnk->Release();
             EXPECT_EQ(copy->Skip(1), S_FALSE);
             return hr;
         },
         S_OK, [](Fixture26& x) { EXPECT_EQ(x.sink.refs, 6u); }},
        {"EnumConnectionPoints lists the one point",
         [](Fixture26& x) {
             Ref<IEnumConnectionPoints> e;
             HRESULT hr = x.container->EnumConnectionPoints(e.put());
             if (FAILED(hr)) {
                 return hr;
             }
             IConnectionPoint* points[2] = {};
             ULONG fetched = 0;
             EXPECT_EQ(e->Next(2, points, &fetched), S_FALSE);
             EXPECT_EQ(fetched, 1u);
             EXPECT_EQ(points[0], x.point.p);
             points[0]->Release();
             return hr;
         },
         S_OK, nothing},
        {"EnumConnectionPoints with a null out",
         [](Fixture26& x) { return x.container->EnumConnectionPoints(nullptr); }, E_POINTER,
         nothing},
        {"error info for IRfCard",
         [](Fixture26& x) { return x.errorInfo->InterfaceSupportsErrorInfo(IID_IRfCard); }, S_OK,
         nothing},
        {"error info for IDispatch",
         [](Fixture26& x) { return x.errorInfo->InterfaceSupportsErrorInfo(IID_IDispatch); },
         S_FALSE, nothing},
        {"the methods work whatever was set",
         [](Fixture26& x) {
             // Runs with the sink still connected five times, so an event raised by the method
             // would be reported as a failure by Peer.
             Ref<IRfCard> card;
             x.object->QueryInterface(IID_IRfCard, card.out());
             BSTR r = nullptr;
             const HRESULT hr = card->rf_beep(2, &r);
             EXPECT_EQ(Take(r).back(), L'|');
             return hr;
         },
         S_OK, nothing},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        // Renewed for each row, so no row can pass on numbers left by the one before. The cookie
        // is not renewed: it carries over between rows.
        f.supported = f.enabled = 99;
        EXPECT_EQ(s.act(f), s.status);
        s.check(f);
    }
    // Destroying the object releases the site it holds and every connected sink.
    EXPECT_EQ(f.withSite->SetSite(&f.site), S_OK);
    // Every interface pointer holds the same object, so each has to be reset before the counts can
    // be read. The peers are still alive at that point.
    f.point.Reset();
    f.safety.Reset();
    f.withSite.Reset();
    f.container.Reset();
    f.errorInfo.Reset();
    f.object.Reset();
    EXPECT_EQ(f.site.refs, 1u);
    EXPECT_EQ(f.sink.refs, 1u);
    EXPECT_EQ(server_.canUnloadNow(), S_OK);
}

// --- Type library --------------------------------------------------------------------------

std::wstring Doc(ITypeInfo* info, MEMBERID id, BSTR* name = nullptr) {
    // Stays null if GetDocumentation fails, and Take then returns "<null>", which matches no
    // expected text. The name is fetched only when the caller passes a place for it, and the
    // caller has to free it.
    BSTR help = nullptr;
    info->GetDocumentation(id, name, &help, nullptr, nullptr);
    return Take(help);
}

TEST_F(ComClient, TheTypeLibraryCarriesItsIdentitiesHelpStringsAndDispatchIdentifiers) {
    ASSERT_EQ(GetACP(), 936u) << "run with LC_ALL=zh_CN.UTF-8: the help strings are in 936";
    Ref<ITypeLib> lib;
    // REGKIND_NONE reads the library without registering it, so this test leaves the registry as
    // it was. The type library is taken from the resources of the DLL itself.
    ASSERT_EQ(LoadTypeLibEx((StageFolder(L"full") + L"\\Pavona.dll").c_str(), REGKIND_NONE,
                            reinterpret_cast<ITypeLib**>(lib.out())),
              S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_PavonaLib));
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->lcid, 0u);
    EXPECT_EQ(attr->syskind, SYS_WIN32);
    lib->ReleaseTLibAttr(attr);
    BSTR name = nullptr, help = nullptr;
    // The index -1 stands for the library as a whole and not for one of its types.
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Take(name), L"PavonaLib");
    EXPECT_EQ(Take(help), L"Pavona 1.0 \u7C7B\u578B\u5E93");

    Ref<ITypeInfo> coclass, events, dispatch, vtable;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_RfCard, coclass.put()), S_OK);
    EXPECT_EQ(Doc(coclass.p, MEMBERID_NIL), L"RfCard Class");
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&ta), S_OK);
    EXPECT_NE(ta->wTypeFlags & TYPEFLAG_FCANCREATE, 0);
    // The class lists two interfaces: IRfCard as the default, and _IRfCardEvents, whose source
    // flag marks it as one the control would call.
    EXPECT_EQ(ta->cImplTypes, 2);
    coclass->ReleaseTypeAttr(ta);
    INT flags0 = 0, flags1 = 0;
    coclass->GetImplTypeFlags(0, &flags0);
    coclass->GetImplTypeFlags(1, &flags1);
    EXPECT_EQ(flags0, IMPLTYPEFLAG_FDEFAULT);
    EXPECT_EQ(flags1, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);

    ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID__IRfCardEvents, events.put()), S_OK);
    EXPECT_EQ(Doc(events.p, MEMBERID_NIL), L"_IRfCardEvents \u63A5\u53E3");
    ASSERT_EQ(events->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, TKIND_DISPATCH);
    EXPECT_EQ(ta->cFuncs, 0);
    events->ReleaseTypeAttr(ta);

    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IRfCard, dispatch.put()), S_OK);
    EXPECT_EQ(Doc(dispatch.p, MEMBERID_NIL), L"IRfCard \u63A5\u53E3");
    ASSERT_EQ(dispatch->GetTypeAttr(&ta), S_OK);
    // Copied out because the attribute block has to be released before the other half of the
    // interface is opened.
    const WORD dispatchFlags = ta->wTypeFlags;
    dispatch->ReleaseTypeAttr(ta);
    HREFTYPE ref = 0;
    // A dual interface is described twice, and the index -1 leads from the dispatch half to the
    // vtable half. That half is needed for cFuncs to count the control's own 57 methods and for
    // retstr to appear as a parameter.
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(-1, &ref), S_OK);
    ASSERT_EQ(dispatch->GetRefTypeInfo(ref, vtable.put()), S_OK);
    ASSERT_EQ(vtable->GetTypeAttr(&ta), S_OK);
    ASSERT_EQ(ta->typekind, TKIND_INTERFACE);
    ASSERT_EQ(ta->cFuncs, 57);
    // Dual, oleautomation and nonextensible, across the two halves of the dual interface.
    const WORD kFlags =
        TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
    EXPECT_EQ((dispatchFlags | ta->wTypeFlags) & kFlags, kFlags);
    vtable->ReleaseTypeAttr(ta);
    // The vtable order follows the dispatch identifiers, after IUnknown and IDispatch.
    MEMBERID want = 1;
    for (UINT i = 0; i < 57; ++i, ++want) {
        // The identifiers leave out 0x1c and 0x1d. Index 26 has 0x1b, index 27 jumps to 0x1e, and
        // from there the identifier is the index plus 3, so the last method, index 56, has 0x3b.
        if (want == 0x1c) {
            want = 0x1e;
        }
        FUNCDESC* fd = nullptr;
        ASSERT_EQ(vtable->GetFuncDesc(i, &fd), S_OK);
        BSTR method = nullptr;
        const std::wstring methodHelp = Doc(vtable.p, fd->memid, &method);
        const std::wstring methodName = Take(method);
        SCOPED_TRACE(std::string(methodName.begin(), methodName.end()));
        EXPECT_EQ(fd->memid, want);
        // The control's method list agrees with what the type library holds.
        const pavona::MethodInfo& listed = pavona::kMethods[i];
        EXPECT_EQ(std::string(methodName.begin(), methodName.end()), listed.name);
        EXPECT_EQ(fd->memid, listed.dispid);
        std::string params;
        // Seven slots come first, three of IUnknown and four of IDispatch. With 4-byte pointers
        // the first method is at offset 28 and each one after it 4 bytes further.
        EXPECT_EQ(fd->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
        EXPECT_EQ(methodHelp, L"\u65B9\u6CD5" + methodName);
        ASSERT_GE(fd->cParams, 1);
        // Ten is just enough: Rf_Card_Back has eight arguments and retstr, and the method's own
        // name takes the first place. A longer method needs a larger array.
        BSTR paramNames[10] = {};
        UINT named = 0;
        ASSERT_EQ(vtable->GetNames(fd->memid, paramNames, 10, &named), S_OK);
        EXPECT_EQ(named, static_cast<UINT>(fd->cParams) + 1);
        // Names come in order with the method first, so the last one is retstr. Take frees that
        // one and the loop frees the others.
        EXPECT_EQ(Take(paramNames[named - 1]), L"retstr");
        for (UINT n = 0; n + 1 < named; ++n) {
            SysFreeString(paramNames[n]);
        }
        const ELEMDESC& last = fd->lprgelemdescParam[fd->cParams - 1];
        EXPECT_EQ(last.paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
        EXPECT_EQ(last.tdesc.vt, VT_PTR);
        EXPECT_EQ(last.tdesc.lptdesc->vt, VT_BSTR);
        // Builds one letter for each input, i for a long and s for a BSTR, leaving out retstr.
        // Rf_Card_Back gives isssiiii. The result has to equal the text in kMethods, so a change
        // of signature must be made in both places.
        for (SHORT p = 0; p + 1 < fd->cParams; ++p) {
            const VARTYPE vt = fd->lprgelemdescParam[p].tdesc.vt;
            EXPECT_TRUE(vt == VT_I4 || vt == VT_BSTR) << vt;
            params += vt == VT_I4 ? 'i' : 's';
            EXPECT_EQ(fd->lprgelemdescParam[p].paramdesc.wParamFlags, PARAMFLAG_FIN);
        }
        EXPECT_EQ(params, listed.params);
        vtable->ReleaseFuncDesc(fd);
    }
}

// Dispatch needs the registered type library; the vtable does not. Holds the registration lock.
TEST_F(ComClient, LateBindingFailsWhileTheTypeLibraryIsNotRegisteredAndWorksOnceItIs) {
    // Starts from a known state. The result is ignored, since the library may not be registered at
    // all.
    server_.unregisterServer();
    Ref<IRfCard> card;
    ASSERT_EQ(server_.Create(IID_IRfCard, &card), S_OK);
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"rf_beep")};
    DISPID id = 0;
    EXPECT_EQ(card->GetIDsOfNames(IID_NULL, names, 1, 0, &id), TYPE_E_LIBNOTREGISTERED);
    Ref<ITypeInfo> info;
    EXPECT_EQ(card->GetTypeInfo(0, 0, info.put()), TYPE_E_LIBNOTREGISTERED);
    BSTR r = nullptr;
    // The same object answers through its vtable while dispatch fails, so early-bound clients do
    // not depend on registration.
    EXPECT_EQ(card->rf_beep(1, &r), S_OK);
    EXPECT_EQ(Take(r), L"0|");

    // A locale picked to be recognisable, so that registering or unregistering cannot leave the
    // thread changed without the comparisons below noticing.
    const LCID before = 0x0407;
    SetThreadLocale(before);
    ASSERT_EQ(server_.registerServer(), S_OK);
    EXPECT_EQ(GetThreadLocale(), before);
    UINT count = 0;
    EXPECT_EQ(card->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(card->GetTypeInfo(1, 0, info.put()), DISP_E_BADINDEX);
    // Asked of the card that failed before registration: the failure is not remembered, and the
    // type library is looked for again.
    EXPECT_EQ(card->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 0x1f);
    // The first argument is reserved and has to be IID_NULL, so even the object's own interface is
    // refused.
    EXPECT_EQ(card->GetIDsOfNames(IID_IRfCard, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
    // Names match without regard to case; a method with its parameter names; an unknown name.
    struct NameCase {
        // The first name is the method and any others are its parameters, which get their position
        // counted from 0: addrl is the third parameter of rf_rd_card, so its identifier is 2.
        std::vector<const wchar_t*> names;
        HRESULT status;
        std::vector<DISPID> ids;
    };
    const NameCase kNames[] = {
        {{L"RF_BEEP"}, S_OK, {0x1f}},
        {{L"writecommbkini"}, S_OK, {0x3b}},
        {{L"rf_link_com1"}, S_OK, {0x1}},
        {{L"rf_rd_card", L"addrl"}, S_OK, {0xc, 2}},
        {{L"rf_beepx"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{L""}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
    };
    for (const NameCase& c : kNames) {
        std::vector<LPOLESTR> asked;
        for (const wchar_t* n : c.names) {
            asked.push_back(const_cast<LPOLESTR>(n));
        }
        // Filled with a value that is no expected identifier, so an unknown name passes only if
        // DISPID_UNKNOWN is really written.
        std::vector<DISPID> got(asked.size(), 12345);
        EXPECT_EQ(card->GetIDsOfNames(IID_NULL, asked.data(), static_cast<UINT>(asked.size()), 0,
                                      got.data()),
                  c.status);
        EXPECT_EQ(got, c.ids);
    }
    VARIANT arg, result;
    VariantInit(&result);
    arg.vt = VT_I4;
    arg.lVal = 6;
    // One positional argument and no named ones. retstr is not passed: as the return value of the
    // method it arrives in result.
    DISPPARAMS params = {&arg, nullptr, 1, 0};
    EXPECT_EQ(card->Invoke(0x1f, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(result.bstrVal), L"0|");
    VariantClear(&result);
    EXPECT_EQ(server_.unregisterServer(), S_OK);
    EXPECT_EQ(GetThreadLocale(), before);
}

// --- The library file: exports by ordinal, resources ---------------------------------------

TEST(PavonaFile, ExportsItsFiveEntryPointsAtOrdinalsOneToFive) {
    const rftest::LoadedLibrary m(StageFolder(L"none") + L"\\Pavona.dll");
    ASSERT_TRUE(m.ok()) << m.error();
    const char* kExports[] = {"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                              "DllRegisterServer", "DllUnregisterServer"};
    // MAKEINTRESOURCEA puts the number where a name is expected, which makes the lookup go by
    // ordinal. Equal addresses tie each ordinal to its name, and ordinal 6 must find nothing, so
    // an added export is noticed.
    for (WORD ordinal = 1; ordinal <= 5; ++ordinal) {
        SCOPED_TRACE(kExports[ordinal - 1]);
        const void* byName = m.symbol(kExports[ordinal - 1]);
        EXPECT_NE(byName, nullptr);
        EXPECT_EQ(m.symbol(MAKEINTRESOURCEA(ordinal)), byName);
    }
    EXPECT_EQ(m.symbol(MAKEINTRESOURCEA(6)), nullptr);
}

std::string Resource(HMODULE m, const wchar_t* type, int id) {
    // Each step passes a null on, so a missing resource gives an empty string and the test fails
    // on its text instead of crashing. The bytes are copied with their size, because a resource
    // has no terminator and its memory goes with the module.
    HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), type);
    HGLOBAL g = r == nullptr ? nullptr : LoadResource(m, r);
    const char* bytes = g == nullptr ? nullptr : static_cast<const char*>(LockResource(g));
    return bytes == nullptr ? std::string() : std::string(bytes, SizeofResource(m, r));
}

TEST(PavonaFile, CarriesItsScriptsTypeLibraryNameVersionAndManifest) {
    const std::wstring path = StageFolder(L"none") + L"\\Pavona.dll";
    // Mapped as data for its resources alone (no code runs), which the test loader does not do.
    HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(Resource(m, L"REGISTRY", 101).find("'%APPID%' = s 'Pavona'"), std::string::npos);
    EXPECT_NE(Resource(m, L"REGISTRY", 102).find("ForceRemove {B4CA7207"), std::string::npos);
    EXPECT_EQ(Resource(m, L"TYPELIB", 1).compare(0, 4, "MSFT"), 0);
    wchar_t name[32] = {};
    EXPECT_EQ(LoadStringW(m, 100, name, 32), 6);
    EXPECT_STREQ(name, L"Pavona");
    // The manifest asks for the caller's rights only and depends on no runtime assembly.
    const std::string manifest = Resource(m, MAKEINTRESOURCEW(24), 2);
    // Has to come before the search for "dependency", which an empty manifest would also pass.
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_EQ(manifest.find("dependency"), std::string::npos);
    FreeLibrary(m);

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    // Points into block, as do translation and value below, so nothing is freed and block has to
    // outlive them.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // Four bytes are exactly one pair of language and code page. The same pair in hexadecimal
    // names the string block below: 0804, and 03a8 for 936.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    EXPECT_EQ(translation[1], 936);
    const wchar_t* kStrings[][2] = {{L"FileVersion", L"1.0.0.1"},
                                    {L"ProductVersion", L"1.0.0.1"},
                                    {L"InternalName", L"Pavona.dll"},
                                    {L"OriginalFilename", L"Pavona.dll"}};
    for (const auto& entry : kStrings) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\080403a8\\") + entry[0];
        wchar_t* value = nullptr;
        ASSERT_TRUE(
            VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length));
        EXPECT_STREQ(value, entry[1]);
    }
}

// --- DllInstall: the per-user switch ---------------------------------------------------------

bool KeyExists(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    // Any failure to open counts as absence, whatever its cause.
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

const wchar_t kUserClass[] =
    L"Software\\Classes\\CLSID\\{B4CA7207-ACFF-4CCA-BD45-4518A4D80D13}\\InprocServer32";
const wchar_t kUserProgId[] = L"Software\\Classes\\Pavona.RfCard\\CurVer";
const wchar_t kMachineClass[] = L"CLSID\\{B4CA7207-ACFF-4CCA-BD45-4518A4D80D13}\\InprocServer32";

// Installs with the command line, checks where the entries went, then uninstalls with it. Each
// case is a test of its own, so it runs in a process of its own, since the switch stays on for
// the rest of the process.
struct InstallCase {
    const char* name;
    const wchar_t* commandLine;
    bool perUser;
};

// GoogleTest finds this by the argument's type and prints the case name in place of the raw bytes
// of the struct.
void PrintTo(const InstallCase& c, std::ostream* os) {
    *os << c.name;
}

// The word has to match whole but in any case: USER switches, while a longer word or a trailing
// blank does not and installs for the machine, as a missing command line does.
const InstallCase kInstallCases[] = {
    {"User", L"user", true},           {"UserInCapitals", L"USER", true},
    {"ALongerWord", L"users", false},  {"ATrailingBlank", L"user ", false},
    {"NoCommandLine", nullptr, false},
};

class DllInstall : public ComClient, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(DllInstall, RegistersForTheCurrentUserOnlyForTheWordUser) {
    const InstallCase& c = GetParam();
    // Removes what an earlier run may have left, so its result is not checked. The same command
    // line is used so that it clears the place the install will write to.
    server_.install(FALSE, c.commandLine);
    ASSERT_EQ(server_.install(TRUE, c.commandLine), S_OK);
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, kUserClass), c.perUser);
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, kUserProgId), c.perUser);
    // The opposite of the two checks above: the entries go to one place or the other, not to both.
    EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, kMachineClass), !c.perUser);
    EXPECT_EQ(server_.install(FALSE, c.commandLine), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUserClass));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUserProgId));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kMachineClass));
}

// The case names become parts of test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(CommandLines, DllInstall, ::testing::ValuesIn(kInstallCases),
                         [](const ::testing::TestParamInfo<InstallCase>& info) {
                             return std::string(info.param.name);
                         });

// A volatile key cannot take a lasting subkey, so the class script fails at its first key's
// CLSID subkey; the install then removes what it had written.
TEST_F(ComClient, AFailedInstallReturnsTheFailureAndRemovesWhatItRegistered) {
    server_.unregisterServer();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Pavona.RfCard.1", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Closing the handle does not delete the key: a volatile key stays until it is removed or the
    // registry is unloaded, so the install still meets it.
    RegCloseKey(key);
    EXPECT_EQ(server_.install(TRUE, nullptr), HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
    // Even the key made by this test is gone, as the clean-up removes the class entries by name
    // and not by who made them. The AppID entries are checked as well, so nothing half registered
    // remains.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Pavona.RfCard.1"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kMachineClass));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\Pavona.DLL"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\{573A714C-1EDD-4316-AE5E-7D7E578772F3}"));
}

TEST_F(ComClient, ThePerUserSwitchStaysOnForTheProcess) {
    // An uninstall is enough to turn the switch on, and its own result does not matter here.
    server_.install(FALSE, L"user");
    ASSERT_EQ(server_.install(TRUE, L"other"), S_OK);  // on since the line above
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kUserClass));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kMachineClass));
    // DllUnregisterServer has no command line, so it can find the user's entries only through the
    // switch.
    EXPECT_EQ(server_.unregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kUserClass));
}

}  // namespace
