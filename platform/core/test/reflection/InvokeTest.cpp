// Calls through NS_InvokeByIndexVemto the way the web-service and remoting
// dispatchers do: methods found by name through the interface-information
// manager, in-parameters as value (or pointer) plus the declared type byte,
// out-parameters as the address of storage with type T_VOID.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ReflectionProbe.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIInterfaceInfo.h"
#include "nsIInterfaceInfoManager.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"
#include "xptcall.h"

namespace {

// Each test calls Find to choose a method and size the slots, fills every slot with In or Out,
// then calls Invoke. Slots keep their contents between invocations until the next Find, so a test
// can change one argument and call again.
class InvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service lookup below depends on the component registry, so it has to be started first.
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mManager = do_GetService(NS_INTERFACEINFOMANAGER_SERVICE_CONTRACTID);
    ASSERT_TRUE(mManager);
    const nsIID& iid = NS_GET_IID(nsIReflectionProbe);
    ASSERT_EQ(NS_OK, mManager->GetInfoForIID(&iid, getter_AddRefs(mInfo)));
    mProbe = new ReflectionProbe();
  }
  // The fixture lets go of the interface information and its manager before Shutdown, so it holds
  // no service references when the registry closes.
  void TearDown() override {
    mInfo = nullptr;
    mManager = nullptr;
    vemto::core::Shutdown();
  }

  // Looks a method up by name, as the dispatchers do, and sizes the slots.
  const XPTMethodDescriptor* Find(const char* name) {
    // On failure this returns null and leaves the old slots in place, so callers wrap it in
    // ASSERT_TRUE. It uses EXPECT itself because a fatal assertion can't be used in a function
    // that returns a value.
    const XPTMethodDescriptor* m = nullptr;
    EXPECT_EQ(NS_OK, mInfo->GetMethodInfoForName(name, &mIndex, &m)) << name;
    if (m) mSlots.assign(m->GetParamCount(), nsXPTCVariant{});
    mMethod = m;
    return m;
  }

  // An in-parameter: the declared type byte and the value (or pointer).
  template <class T>
  void In(uint8_t i, T value) {
    // A value is copied byte for byte to the start of the union, so T must have exactly the width
    // of the declared parameter: int32_t(-21) fills four bytes. A pointer goes into val.p whatever
    // it points to. An index past the last parameter makes at() throw.
    nsXPTCVariant& slot = mSlots.at(i);
    slot.Init(mMethod->GetParam(i).GetType());
    if constexpr (std::is_pointer_v<T>)
      slot.val.p = const_cast<void*>(static_cast<const void*>(value));
    else
      std::memcpy(&slot.val, &value, sizeof value);
  }
  // Only the address is kept, so the storage must outlive the call to Invoke.
  void Out(uint8_t i, void* storage) { mSlots.at(i).InitIndirect(storage); }

  nsresult Invoke() {
    // The slot count goes along with the slots, because a count that differs from the method's
    // parameter count is refused.
    return NS_InvokeByIndexVemto(static_cast<nsIReflectionProbe*>(mProbe.get()),
                                 NS_GET_IID(nsIReflectionProbe), mIndex, uint32_t(mSlots.size()),
                                 mSlots.data());
  }

  nsCOMPtr<nsIInterfaceInfoManager> mManager;
  nsCOMPtr<nsIInterfaceInfo> mInfo;
  RefPtr<ReflectionProbe> mProbe;
  // Set by Find; In reads the declared parameter types from it, so it must be non-null before In
  // is used.
  const XPTMethodDescriptor* mMethod = nullptr;
  // Counts from the root interface: nsISupports takes 0 to 2, so the probe's own methods start at
  // 3.
  uint16_t mIndex = 0;
  // One slot per parameter, in declaration order, with the return value as the last slot.
  std::vector<nsXPTCVariant> mSlots;
};

// Copies by length instead of stopping at a zero character, so the whole string is compared.
std::u16string U16(const nsAString& s) { return std::u16string(s.BeginReading(), s.Length()); }
std::string U8(const nsACString& s) { return std::string(s.BeginReading(), s.Length()); }

// The values expose wrong widths and signs: 0xfe would turn into -2 if it were read as a signed
// byte. With this, eleven arguments are not floating point, more than the six general registers of
// the System V x86-64 convention, so some must travel on the stack between the floating-point
// ones.
const ProbeNumbers kExtremes = {0xfe,        -12345,
                                1.5f,        std::numeric_limits<int32_t>::min(),
                                -2.25,       std::numeric_limits<int64_t>::min() + 1,
                                0xffff,      -3.25f,
                                0xffffffffu, 0xfedcba9876543210ull,
                                1e300,       true,
                                'x',         u'\u20ac'};

TEST_F(InvokeTest, NumbersArriveByValueAndByAddress) {
  // The second pass gives the same in-parameters as addresses with type T_VOID, and the invoker
  // has to load each value through its pointer.
  for (bool indirect : {false, true}) {
    SCOPED_TRACE(indirect ? "by address" : "by value");
    // Clears what the first pass stored, so the second can't succeed on old values.
    mProbe->numbers = ProbeNumbers{};
    ASSERT_TRUE(Find("numbers"));
    ASSERT_EQ(14, mMethod->GetParamCount());
    ProbeNumbers v = kExtremes;
    // In the order of the method's parameters, which the tags below confirm one by one.
    void* fields[] = {&v.u8, &v.i16, &v.f,   &v.i32, &v.d, &v.i64, &v.u16,
                      &v.f2, &v.u32, &v.u64, &v.d2,  &v.b, &v.c,   &v.wc};
    const uint8_t tags[] = {nsXPTType::T_U8,   nsXPTType::T_I16,    nsXPTType::T_FLOAT,
                            nsXPTType::T_I32,  nsXPTType::T_DOUBLE, nsXPTType::T_I64,
                            nsXPTType::T_U16,  nsXPTType::T_FLOAT,  nsXPTType::T_U32,
                            nsXPTType::T_U64,  nsXPTType::T_DOUBLE, nsXPTType::T_BOOL,
                            nsXPTType::T_CHAR, nsXPTType::T_WCHAR};
    for (uint8_t i = 0; i < 14; ++i) {
      EXPECT_EQ(tags[i], mMethod->GetParam(i).GetType().TagPart()) << int(i);
      EXPECT_TRUE(mMethod->GetParam(i).IsIn());
      if (indirect) {
        Out(i, fields[i]);
      } else {
        mSlots[i].Init(mMethod->GetParam(i).GetType());
        // Each value goes into the union member of its own width.
        const size_t widths[] = {1, 2, 4, 4, 8, 8, 2, 4, 4, 8, 8, 1, 1, 2};
        // Copying more than the parameter's width would read beyond the field, and copying less
        // would lose part of the value.
        std::memcpy(&mSlots[i].val, fields[i], widths[i]);
      }
    }
    ASSERT_EQ(NS_OK, Invoke());
    const ProbeNumbers& got = mProbe->numbers;
    // Exact comparison is right even for the floating-point fields, since the values are only
    // moved and never computed with.
    EXPECT_EQ(v.u8, got.u8);
    EXPECT_EQ(v.i16, got.i16);
    EXPECT_EQ(v.f, got.f);
    EXPECT_EQ(v.i32, got.i32);
    EXPECT_EQ(v.d, got.d);
    EXPECT_EQ(v.i64, got.i64);
    EXPECT_EQ(v.u16, got.u16);
    EXPECT_EQ(v.f2, got.f2);
    EXPECT_EQ(v.u32, got.u32);
    EXPECT_EQ(v.u64, got.u64);
    EXPECT_EQ(v.d2, got.d2);
    EXPECT_EQ(v.b, got.b);
    EXPECT_EQ(v.c, got.c);
    EXPECT_EQ(v.wc, got.wc);
  }
}

TEST_F(InvokeTest, OutInOutAndRetvalWriteIntoTheirStorage) {
  ASSERT_TRUE(Find("outs"));
  ASSERT_EQ(5, mMethod->GetParamCount());
  // Parameter 1 is a pure out, 2 is both in and out, and 4 is the return value; all three are
  // passed as addresses.
  EXPECT_TRUE(mMethod->GetParam(1).IsOut() && !mMethod->GetParam(1).IsIn());
  EXPECT_TRUE(mMethod->GetParam(2).IsOut() && mMethod->GetParam(2).IsIn());
  EXPECT_TRUE(mMethod->GetParam(4).IsRetval());
  int32_t doubled = 0;
  // The in-out parameter carries 1.25 in, which the probe records, and comes back as 12.5.
  double scaled = 1.25;
  bool negative = false;
  int64_t result = 0;
  In(0, int32_t(-21));
  Out(1, &doubled);
  Out(2, &scaled);
  Out(3, &negative);
  Out(4, &result);
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ(-21, mProbe->outsA);
  EXPECT_EQ(1.25, mProbe->scaledIn);
  EXPECT_EQ(-42, doubled);
  EXPECT_EQ(12.5, scaled);
  EXPECT_TRUE(negative);
  // The result is -180388626432. Its low four bytes are zero, so a write of only those would leave
  // result at 0.
  EXPECT_EQ(int64_t(-21) << 33, result);  // all eight bytes written
}

TEST_F(InvokeTest, TextsOfEveryKindGoInAndComeOut) {
  ASSERT_TRUE(Find("texts"));
  nsString as(u"A-string \u00e9");
  nsCString cs("C-string");
  nsCString u8("UTF-8 \xe2\x82\xac");
  nsString dom(u"DOM");
  // Plain strings are passed as a pointer to their characters, string objects as a pointer to the
  // object.
  In(0, "plain");
  In(1, u"wide");
  In(2, &as);
  In(3, &cs);
  In(4, &u8);
  In(5, &dom);
  const uint8_t tags[] = {nsXPTType::T_CHAR_STR, nsXPTType::T_WCHAR_STR,  nsXPTType::T_ASTRING,
                          nsXPTType::T_CSTRING,  nsXPTType::T_UTF8STRING, nsXPTType::T_DOMSTRING};
  // The mask keeps the low five bits, which are the tag, and drops the flag bits above them.
  for (uint8_t i = 0; i < 6; ++i) EXPECT_EQ(tags[i], mSlots[i].type & 0x1f) << int(i);
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ("plain", mProbe->s);
  EXPECT_EQ(u"wide", mProbe->ws);
  EXPECT_EQ(u"A-string \u00e9", mProbe->as);
  EXPECT_EQ("C-string", mProbe->cs);
  EXPECT_EQ("UTF-8 \xe2\x82\xac", mProbe->u8);
  EXPECT_EQ(u"DOM", mProbe->dom);

  ASSERT_TRUE(Find("dippers"));
  for (uint8_t i = 0; i < 4; ++i) {
    const XPTParamDescriptor& p = mMethod->GetParam(i);
    // A dipper is marked as in although the method writes to it: the caller supplies the string
    // object and the method fills it. Code that looks only at IsOut would miss these results.
    EXPECT_TRUE(p.IsDipper() && p.IsIn() && !p.IsOut()) << int(i);
  }
  nsString outAs, outDom;
  nsCString outCs, outU8;
  Out(0, &outAs);
  Out(1, &outCs);
  Out(2, &outU8);
  Out(3, &outDom);
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ(u"wide \u00e9", U16(outAs));
  EXPECT_EQ("narrow", U8(outCs));
  EXPECT_EQ("utf8 \xc3\xa9", U8(outU8));
  EXPECT_EQ(u"dom", U16(outDom));

  ASSERT_TRUE(Find("textOuts"));
  // A shared result stays the property of the callee, so it is the one pointer here that is not
  // freed.
  EXPECT_TRUE(mMethod->GetParam(3).IsShared());
  char* heap = nullptr;
  char16_t* wideHeap = nullptr;
  nsString io(u"in");
  const char* shared = nullptr;
  Out(0, &heap);
  Out(1, &wideHeap);
  Out(2, &io);
  Out(3, &shared);
  ASSERT_EQ(NS_OK, Invoke());
  ASSERT_TRUE(heap && wideHeap && shared);
  EXPECT_STREQ("heap text", heap);
  EXPECT_EQ(u"heap wide", std::u16string(wideHeap));
  // The probe copies the text before it appends, so ioIn shows what arrived and io shows what came
  // back.
  EXPECT_EQ(u"in", mProbe->ioIn);
  EXPECT_EQ(u"in+out", U16(io));
  EXPECT_STREQ("static text", shared);
  NS_Free(heap);
  NS_Free(wideHeap);
}

TEST_F(InvokeTest, InterfaceIDsByReferenceByPointerAndReturned) {
  ASSERT_TRUE(Find("iids"));
  // By reference or by pointer, the tag is T_IID and the slot holds a pointer; only the reference
  // flag tells the two apart.
  EXPECT_EQ(nsXPTType::T_IID, mMethod->GetParam(0).GetType().TagPart());
  EXPECT_TRUE(mMethod->GetParam(0).GetType().IsReference());
  const nsIID a = {0x01234567, 0x89ab, 0xcdef, {1, 2, 3, 4, 5, 6, 7, 8}};
  const nsIID b = {0x76543210, 0xba98, 0xfedc, {8, 7, 6, 5, 4, 3, 2, 1}};
  nsID* returned = nullptr;
  In(0, &a);
  In(1, &b);
  Out(2, &returned);
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_TRUE(mProbe->ref.Equals(a));
  EXPECT_TRUE(mProbe->ptr.Equals(b));
  ASSERT_TRUE(returned);
  // The probe inverts the first field, so 0x01234567 comes back as 0xfedcba98. That shows the
  // result was written by the method and is not just the argument again.
  EXPECT_EQ(a.m0 ^ 0xffffffffu, returned->m0);
  NS_Free(returned);

  // A null nsIIDPtr is a legal argument; a null nsIIDRef cannot become a
  // reference and is refused before the method runs.
  In(1, static_cast<const nsIID*>(nullptr));
  Out(2, &returned);
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_TRUE(mProbe->ptrWasNull);
  NS_Free(returned);
  // Emptied so that an empty list after the next call proves the method was never entered.
  mProbe->calls.clear();
  In(0, static_cast<const nsIID*>(nullptr));
  EXPECT_EQ(NS_ERROR_INVALID_POINTER, Invoke());
  EXPECT_TRUE(mProbe->calls.empty());
}

TEST_F(InvokeTest, InterfacePointersAndIidIsResults) {
  ASSERT_TRUE(Find("queryProbe"));
  EXPECT_EQ(nsXPTType::T_INTERFACE_IS, mMethod->GetParam(1).GetType().TagPart());
  // For an interface whose type is chosen at run time, argnum is the index of the parameter that
  // holds its IID, here the first.
  EXPECT_EQ(0, mMethod->GetParam(1).type.argnum);
  const nsIID& probeIID = NS_GET_IID(nsIReflectionProbe);
  void* result = nullptr;
  In(0, &probeIID);
  Out(1, &result);
  nsrefcnt before = mProbe->RefCount();
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ(static_cast<nsIReflectionProbe*>(mProbe.get()), result);
  EXPECT_EQ(before + 1, mProbe->RefCount());
  // Gives back the reference that QueryInterface added for the caller.
  static_cast<nsISupports*>(result)->Release();

  ASSERT_TRUE(Find("objects"));
  EXPECT_EQ(nsXPTType::T_INTERFACE, mMethod->GetParam(0).GetType().TagPart());
  EXPECT_EQ(nsXPTType::T_INTERFACE_IS, mMethod->GetParam(2).GetType().TagPart());
  RefPtr<ReflectionProbe> other = new ReflectionProbe();
  // Cast by way of nsIReflectionProbe, so that typed is the same address as the echoed pointer
  // compared further down.
  nsISupports* typed = static_cast<nsIReflectionProbe*>(other.get());
  const nsIID& supportsIID = NS_GET_IID(nsISupports);
  nsISupports* echoed = nullptr;
  In(0, static_cast<nsIReflectionProbe*>(other.get()));
  In(1, &supportsIID);
  In(2, typed);
  Out(3, &echoed);
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ(static_cast<nsIReflectionProbe*>(other.get()), mProbe->peer);
  EXPECT_EQ(typed, mProbe->typed);
  EXPECT_TRUE(mProbe->typedIID.Equals(supportsIID));
  EXPECT_EQ(static_cast<nsIReflectionProbe*>(other.get()), echoed);
  // The probe adds a reference to what it echoes, and the test has to release it.
  if (echoed) echoed->Release();
}

TEST_F(InvokeTest, ArraysOfNumbersTextsAndObjectsAndSizedStrings) {
  ASSERT_TRUE(Find("arrays"));
  const XPTParamDescriptor& numbers = mMethod->GetParam(1);
  EXPECT_EQ(nsXPTType::T_ARRAY, numbers.GetType().TagPart());
  // The array's length is in parameter 0. The returned array is sized by parameter 4, itself an
  // out-parameter, so its length is known only after the call.
  EXPECT_EQ(0, numbers.type.argnum);
  ASSERT_TRUE(numbers.type.element);
  EXPECT_EQ(nsXPTType::T_I32, numbers.type.element->TagPart());
  EXPECT_EQ(nsXPTType::T_CHAR_STR, mMethod->GetParam(2).type.element->TagPart());
  EXPECT_EQ(nsXPTType::T_INTERFACE, mMethod->GetParam(3).type.element->TagPart());
  EXPECT_EQ(4, mMethod->GetParam(5).type.argnum);

  int32_t values[] = {7, -8, 9};
  const char* texts[] = {"one", "two", "three"};
  RefPtr<ReflectionProbe> a = new ReflectionProbe(), b = new ReflectionProbe();
  // The null in the middle has to arrive as null and must not end the array early.
  nsISupports* objects[] = {static_cast<nsIReflectionProbe*>(a.get()), nullptr,
                            static_cast<nsIReflectionProbe*>(b.get())};
  uint32_t outCount = 0;
  double* halves = nullptr;
  // One count serves all three in-arrays, so each must have at least this many elements.
  In(0, uint32_t(3));
  In(1, values);
  In(2, texts);
  In(3, objects);
  Out(4, &outCount);
  Out(5, &halves);
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ((std::vector<int32_t>{7, -8, 9}), mProbe->arrayNumbers);
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), mProbe->arrayTexts);
  EXPECT_EQ((std::vector<nsISupports*>{objects[0], nullptr, objects[2]}), mProbe->arrayObjects);
  ASSERT_EQ(3u, outCount);
  ASSERT_TRUE(halves);
  // The probe returns half of each number: 7, -8 and 9 become 3.5, -4.0 and 4.5.
  EXPECT_EQ(3.5, halves[0]);
  EXPECT_EQ(-4.0, halves[1]);
  EXPECT_EQ(4.5, halves[2]);
  NS_Free(halves);

  ASSERT_TRUE(Find("sized"));
  EXPECT_EQ(nsXPTType::T_PSTRING_SIZE_IS, mMethod->GetParam(1).GetType().TagPart());
  EXPECT_EQ(nsXPTType::T_PWSTRING_SIZE_IS, mMethod->GetParam(3).GetType().TagPart());
  EXPECT_EQ(2, mMethod->GetParam(3).type.argnum);
  // There is a zero inside and no terminator at the end, so only the length parameter can say
  // where the text stops.
  const char bytes[] = {'a', '\0', 'b'};
  In(0, uint32_t(3));
  In(1, bytes);
  In(2, uint32_t(2));
  // Three characters are offered with a length of 2, so the method must see just the first two.
  In(3, u"xyz");
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ(std::string("a\0b", 3), mProbe->sizedBytes);
  EXPECT_EQ(u"xy", mProbe->sizedWide);
}

TEST_F(InvokeTest, AttributesOptionalParametersAndInheritedMethods) {
  // The getter is found first and the setter sits right after it, which is
  // what a dispatcher relies on to switch from reading to writing.
  ASSERT_TRUE(Find("counter"));
  EXPECT_TRUE(mMethod->IsGetter());
  uint16_t getter = mIndex;
  const XPTMethodDescriptor* setter = nullptr;
  ASSERT_EQ(NS_OK, mInfo->GetMethodInfo(getter + 1, &setter));
  EXPECT_TRUE(setter->IsSetter());
  EXPECT_STREQ("counter", setter->GetName());

  // Find would return the getter for this name, so the setter's index, descriptor and single slot
  // are put in place by hand.
  mIndex = getter + 1;
  mMethod = setter;
  mSlots.assign(1, nsXPTCVariant{});
  In(0, int32_t(-77));
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ(-77, mProbe->counter);
  // Back to the getter, with fresh slots in place of the one that held -77.
  ASSERT_TRUE(Find("counter"));
  int32_t read = 0;
  Out(0, &read);
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ(-77, read);

  ASSERT_TRUE(Find("label"));
  EXPECT_TRUE(mMethod->IsGetter());
  const XPTMethodDescriptor* next = nullptr;
  ASSERT_EQ(NS_OK, mInfo->GetMethodInfo(mIndex + 1, &next));
  EXPECT_STRNE("label", next->GetName());  // read-only: no setter
  nsString label;
  Out(0, &label);
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ(u"probe", U16(label));

  ASSERT_TRUE(Find("optionalTail"));
  EXPECT_FALSE(mMethod->GetParam(0).IsOptional());
  // Optional concerns callers in script; the invocation still takes a slot for every parameter.
  EXPECT_TRUE(mMethod->GetParam(1).IsOptional());
  int32_t sum = 0;
  In(0, int32_t(40));
  In(1, int32_t(2));
  Out(2, &sum);
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ(42, sum);

  // nsISupports's methods, reached through the derived interface's IID.
  ASSERT_TRUE(Find("AddRef"));
  // AddRef has no parameters and returns a count instead of an nsresult, yet the invocation is
  // expected to report NS_OK.
  EXPECT_EQ(1, mIndex);
  nsrefcnt before = mProbe->RefCount();
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ(before + 1, mProbe->RefCount());
  ASSERT_TRUE(Find("Release"));
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ(before, mProbe->RefCount());
  ASSERT_TRUE(Find("QueryInterface"));
  EXPECT_EQ(0, mIndex);
  const nsIID& supportsIID = NS_GET_IID(nsISupports);
  nsISupports* self = nullptr;
  In(0, &supportsIID);
  Out(1, &self);
  ASSERT_EQ(NS_OK, Invoke());
  EXPECT_EQ(static_cast<nsISupports*>(mProbe.get()), self);
  // Balances the reference taken by the reflected QueryInterface.
  if (self) self->Release();
}

TEST_F(InvokeTest, MethodFailureComesBackUnchangedAndStorageUntouched) {
  ASSERT_TRUE(Find("fail"));
  for (nsresult code : {nsresult(nsIReflectionProbe::FAILURE_CODE), NS_ERROR_NOT_AVAILABLE,
                        NS_ERROR_FILE_NOT_FOUND, nsresult(0x806D0003)}) {
    // A recognisable starting value: the probe never writes this parameter when it fails, and the
    // invoker must not either.
    int32_t untouched = 1234;
    In(0, uint32_t(code));
    Out(1, &untouched);
    EXPECT_EQ(code, Invoke());
    EXPECT_EQ(1234, untouched);
  }
}

TEST_F(InvokeTest, CallsTheSlotsCannotExpressAreRefusedWithoutRunning) {
  struct Case {
    const char* name;
    uint8_t flags;  // expected method flags
    nsresult rv;
  } cases[] = {
      {"hiddenOne", XPTMethodDescriptor::HIDDEN, NS_OK},  // hidden from scripts, still callable
      {"notCallable", XPTMethodDescriptor::NOTXPCOM, NS_ERROR_NOT_IMPLEMENTED},
      {"nativeArg", XPTMethodDescriptor::HIDDEN, NS_ERROR_NOT_IMPLEMENTED},
  };
  // hiddenOne and nativeArg are both HIDDEN, yet only the second is refused, so that flag alone
  // does not stop a call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mProbe->calls.clear();
    ASSERT_TRUE(Find(c.name));
    EXPECT_EQ(c.flags, mMethod->flags & c.flags);
    // For nativeArg this number ends up in a slot declared as a pointer, which does no harm
    // because the call is refused before the slot is used.
    In(0, int32_t(5));
    EXPECT_EQ(c.rv, Invoke());
    EXPECT_EQ(c.rv == NS_OK, !mProbe->calls.empty());
  }
}

TEST_F(InvokeTest, MalformedInvocationsFailBeforeTheCall) {
  // Starts from a valid invocation, and each call below spoils one part of it, so every error has
  // a single cause.
  ASSERT_TRUE(Find("counter"));
  int32_t value = 0;
  Out(0, &value);
  const nsIID& probeIID = NS_GET_IID(nsIReflectionProbe);
  const nsIID unknown = {0xdeadbeef, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  nsISupports* that = static_cast<nsIReflectionProbe*>(mProbe.get());
  EXPECT_EQ(NS_ERROR_NULL_POINTER,
            NS_InvokeByIndexVemto(nullptr, probeIID, mIndex, 1, mSlots.data()));
  EXPECT_EQ(NS_ERROR_NO_INTERFACE, NS_InvokeByIndexVemto(that, unknown, mIndex, 1, mSlots.data()));
  // The interface has 21 methods, numbered 0 to 20, so 21 is the first index past the end.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, NS_InvokeByIndexVemto(that, probeIID, 21, 1, mSlots.data()));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, NS_InvokeByIndexVemto(that, probeIID, mIndex, 2, mSlots.data()));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, NS_InvokeByIndexVemto(that, probeIID, mIndex, 1, nullptr));
  // The index belongs to the derived interface: through nsISupports's IID it
  // does not exist.
  EXPECT_EQ(NS_ERROR_INVALID_ARG,
            NS_InvokeByIndexVemto(that, NS_GET_IID(nsISupports), mIndex, 1, mSlots.data()));
  EXPECT_TRUE(mProbe->calls.empty());

  // The interface-information form reaches the same method.
  mProbe->counter = 99;
  EXPECT_EQ(NS_OK, NS_InvokeByIndexVemto(mInfo, that, mIndex, 1, mSlots.data()));
  EXPECT_EQ(99, value);
}

}  // namespace
