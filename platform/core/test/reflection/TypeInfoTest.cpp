// The type information as a whole: every registered interface is
// self-consistent and numbers its methods as the C++ vtable does; the
// manager answers by IID and by name; every slot of the probe reaches the
// method the information names.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <set>
#include <string>

#include "ReflectionProbe.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIClassInfo.h"
#include "nsIInterfaceInfo.h"
#include "nsIInterfaceInfoManager.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/ServiceFixture.h"
#include "xptcall.h"

using vemto::xpt::InterfaceDescriptor;

namespace {

// Relies on the integer tags being numbered first, with T_U64 the highest of them.
bool IsInteger(uint8_t tag) { return tag <= nsXPTType::T_U64; }

TEST(TypeInfoRegistry, EveryInterfaceIsConsistentAndMatchesItsVtable) {
  auto all = vemto::xpt::RegisteredInterfaces();
  std::set<std::string> names;
  for (const InterfaceDescriptor* d : all) names.insert(d->name);
  // The platform's own interfaces and the test's are all there.
  for (const char* expected : {"nsISupports", "nsIInterfaceInfo", "nsIInterfaceInfoManager",
                               "nsIClassInfo", "nsIReflectionProbe", "nsIObserverService"})
    EXPECT_TRUE(names.count(expected)) << expected;

  // The checks hold for whatever is registered, so a newly added interface is covered without a
  // change here.
  for (const InterfaceDescriptor* d : all) {
    SCOPED_TRACE(d->name);
    // Finding the same descriptor by both keys also shows that no other registered interface hides
    // it under its IID or name.
    EXPECT_EQ(d, vemto::xpt::FindInterface(d->iid));
    EXPECT_EQ(d, vemto::xpt::FindInterface(d->name));
    // methodCount includes the inherited methods and methodBase is how many of them there are. The
    // probe has a count of 21 and a base of 3, which leaves 18 of its own.
    ASSERT_LE(d->methodBase, d->methodCount);
    if (d->HasParent()) {
      const InterfaceDescriptor* parent = vemto::xpt::FindInterface(d->parentIID);
      ASSERT_TRUE(parent) << "parent " << d->parentName << " is not registered";
      EXPECT_STREQ(d->parentName, parent->name);
      // Own methods are numbered straight after the parent's last one, without a gap or an
      // overlap.
      EXPECT_EQ(parent->methodCount, d->methodBase);
    } else {
      EXPECT_STREQ("nsISupports", d->name);
      EXPECT_EQ(0, d->methodBase);
    }
    for (uint16_t i = 0; i < d->OwnMethodCount(); ++i) {
      const XPTMethodDescriptor& m = d->methods[i];
      SCOPED_TRACE(m.GetName());
      // The type information's index is the C++ vtable slot.
      EXPECT_EQ(int(d->methodBase + i), d->vtableSlot(i));
      // FindMethod takes the index counted from the root interface, while d->methods starts at the
      // interface's own first method.
      EXPECT_EQ(&m, vemto::xpt::FindMethod(d, uint16_t(d->methodBase + i)));
      EXPECT_FALSE(m.IsGetter() && m.IsSetter());
      for (uint8_t k = 0; k < m.GetParamCount(); ++k) {
        const XPTParamDescriptor& p = m.GetParam(k);
        uint8_t tag = p.GetType().TagPart();
        EXPECT_LE(tag, nsXPTType::T_JSVAL);
        if (p.IsRetval()) {
          EXPECT_EQ(m.GetParamCount() - 1, k) << "retval must be last";
          EXPECT_TRUE(p.IsOut() || p.IsDipper());  // a string-object result is a dipper
        }
        if (p.IsDipper()) {
          EXPECT_TRUE(p.IsIn() && !p.IsOut());
        }
        // A dependent type names another parameter of the same method. An interface needs an IID
        // there, while arrays and sized strings need an integer length. The range is asserted
        // first because argnum is then used as an index.
        if (p.GetType().IsDependent()) {
          ASSERT_LT(p.type.argnum, m.GetParamCount());
          uint8_t dep = m.GetParam(p.type.argnum).GetType().TagPart();
          if (tag == nsXPTType::T_INTERFACE_IS)
            EXPECT_EQ(nsXPTType::T_IID, dep);
          else
            EXPECT_TRUE(IsInteger(dep));
        }
        if (tag == nsXPTType::T_ARRAY) {
          EXPECT_TRUE(p.type.element);
        }
        // Steps through nested arrays to the innermost element, and stops at a missing element so
        // that t never becomes null.
        const XPTTypeDescriptor* t = &p.type;
        while (t->TagPart() == nsXPTType::T_ARRAY && t->element) t = t->element;
        if (t->TagPart() == nsXPTType::T_INTERFACE) {
          nsIID iid;
          EXPECT_TRUE(vemto::xpt::ResolveInterfaceIID(p.type, &iid)) << t->interfaceName;
        }
      }
    }
  }
}

TEST(TypeInfoRegistry, FirstRegistrationOfAnIIDAnswersUntilItLeaves) {
  constexpr nsIID kIID = {0x5a5a5a5a, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const nsIID root = NS_GET_IID(nsISupports);
  // Both counts are 3, the methods of nsISupports, so this interface adds none of its own and its
  // method tables can be null.
  InterfaceDescriptor first = {
      "nsIDuplicateProbe", kIID, "nsISupports", root, 0, 3, 3, nullptr, nullptr, nullptr};
  InterfaceDescriptor second = first;
  EXPECT_TRUE(vemto::xpt::RegisterInterface(&first));
  // False means that another descriptor already answers for this IID. The second one is still
  // remembered, and takes over once the first is unregistered.
  EXPECT_FALSE(vemto::xpt::RegisterInterface(&second));
  EXPECT_TRUE(vemto::xpt::RegisterInterface(&first));  // again: no second entry
  EXPECT_EQ(&first, vemto::xpt::FindInterface(kIID));
  EXPECT_EQ(&first, vemto::xpt::FindInterface("nsIDuplicateProbe"));
  vemto::xpt::UnregisterInterface(&first);
  EXPECT_EQ(&second, vemto::xpt::FindInterface(kIID));
  EXPECT_EQ(&second, vemto::xpt::FindInterface("nsIDuplicateProbe"));
  // The registry hands back the very addresses it was given, and these descriptors are local
  // variables, so both must be unregistered before the test returns.
  vemto::xpt::UnregisterInterface(&second);
  EXPECT_EQ(nullptr, vemto::xpt::FindInterface(kIID));
  EXPECT_EQ(nullptr, vemto::xpt::FindInterface("nsIDuplicateProbe"));
}

// A template argument can point to a named array with static storage but not to a string literal,
// hence the constant.
constexpr char kInfoManagerContract[] = NS_INTERFACEINFOMANAGER_SERVICE_CONTRACTID;
using InterfaceInfoTest =
    vemto::test::ServiceFixture<nsIInterfaceInfoManager, kInfoManagerContract>;

TEST_F(InterfaceInfoTest, ManagerAnswersByIIDAndByNameWithHeapCopies) {
  constexpr nsCID kCID = NS_INTERFACEINFOMANAGER_SERVICE_CID;
  nsCOMPtr<nsIInterfaceInfoManager> byCID = do_GetService(kCID);
  EXPECT_TRUE(byCID);

  const nsIID& probeIID = NS_GET_IID(nsIReflectionProbe);
  nsID* iid = nullptr;
  ASSERT_EQ(NS_OK, mService->GetIIDForName("nsIReflectionProbe", &iid));
  EXPECT_TRUE(iid->Equals(probeIID));
  NS_Free(iid);
  char* name = nullptr;
  ASSERT_EQ(NS_OK, mService->GetNameForIID(&probeIID, &name));
  EXPECT_STREQ("nsIReflectionProbe", name);
  NS_Free(name);

  const nsIID unknown = {0xdeadbeef, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
  nsCOMPtr<nsIInterfaceInfo> info;
  EXPECT_TRUE(NS_FAILED(mService->GetIIDForName("nsINoSuchThing", &iid)));
  // iid still held the address freed above, so the failed lookup must overwrite it with null.
  EXPECT_EQ(nullptr, iid);
  EXPECT_TRUE(NS_FAILED(mService->GetNameForIID(&unknown, &name)));
  EXPECT_TRUE(NS_FAILED(mService->GetInfoForIID(&unknown, getter_AddRefs(info))));
  EXPECT_FALSE(info);
  EXPECT_TRUE(NS_FAILED(mService->GetInfoForName("nsINoSuchThing", getter_AddRefs(info))));

  // Non-scriptable interfaces are described too, and say so.
  ASSERT_EQ(NS_OK, mService->GetInfoForName("nsIInterfaceInfo", getter_AddRefs(info)));
  // Starts as the opposite of the expected answer, so a call that writes nothing would be noticed.
  bool scriptable = true;
  ASSERT_EQ(NS_OK, info->IsScriptable(&scriptable));
  EXPECT_FALSE(scriptable);
  ASSERT_EQ(NS_OK, mService->GetInfoForName("nsIClassInfo", getter_AddRefs(info)));
  ASSERT_EQ(NS_OK, info->IsScriptable(&scriptable));
  EXPECT_TRUE(scriptable);
}

TEST_F(InterfaceInfoTest, DescribesParentsMethodsAndParameters) {
  nsCOMPtr<nsIInterfaceInfo> info;
  ASSERT_EQ(NS_OK, mService->GetInfoForName("nsIReflectionProbe", getter_AddRefs(info)));
  char* name = nullptr;
  ASSERT_EQ(NS_OK, info->GetName(&name));
  EXPECT_STREQ("nsIReflectionProbe", name);
  NS_Free(name);
  nsID* iid = nullptr;
  ASSERT_EQ(NS_OK, info->GetInterfaceIID(&iid));
  EXPECT_TRUE(iid->Equals(NS_GET_IID(nsIReflectionProbe)));
  bool same = false;
  ASSERT_EQ(NS_OK, info->IsIID(iid, &same));
  EXPECT_TRUE(same);
  NS_Free(iid);
  uint16_t count = 0;
  ASSERT_EQ(NS_OK, info->GetMethodCount(&count));
  // Three methods from nsISupports and 18 of the probe's own, where the counter attribute counts
  // as two and the read-only label as one.
  EXPECT_EQ(21, count);

  const XPTMethodDescriptor* m = nullptr;
  // The count is one past the last valid index.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, info->GetMethodInfo(count, &m));
  ASSERT_EQ(NS_OK, info->GetMethodInfo(0, &m));  // inherited
  EXPECT_STREQ("QueryInterface", m->GetName());
  uint16_t index = 0;
  EXPECT_TRUE(NS_FAILED(info->GetMethodInfoForName("noSuchMethod", &index, &m)));

  nsCOMPtr<nsIInterfaceInfo> parent;
  ASSERT_EQ(NS_OK, info->GetParent(getter_AddRefs(parent)));
  ASSERT_EQ(NS_OK, parent->GetName(&name));
  EXPECT_STREQ("nsISupports", name);
  NS_Free(name);
  nsCOMPtr<nsIInterfaceInfo> above;
  // nsISupports is the root, so asking for its parent is a failure that leaves the pointer null.
  EXPECT_TRUE(NS_FAILED(parent->GetParent(getter_AddRefs(above))));
  EXPECT_FALSE(above);

  ASSERT_EQ(NS_OK, info->GetMethodInfoForName("arrays", &index, &m));
  // arrays is the ninth of the probe's own methods, so its index is 3 + 8 = 11.
  EXPECT_EQ(11, index);
  const XPTParamDescriptor* objects = &m->GetParam(3);
  ASSERT_EQ(NS_OK, info->GetIIDForParam(index, objects, &iid));  // the element interface
  EXPECT_TRUE(iid->Equals(NS_GET_IID(nsISupports)));
  NS_Free(iid);
  nsXPTType type;
  // The third argument is the depth: 0 is the parameter itself, 1 its array element, and 2 goes
  // deeper than this type does.
  ASSERT_EQ(NS_OK, info->GetTypeForParam(index, objects, 0, &type));
  EXPECT_EQ(nsXPTType::T_ARRAY, type.TagPart());
  ASSERT_EQ(NS_OK, info->GetTypeForParam(index, objects, 1, &type));
  EXPECT_EQ(nsXPTType::T_INTERFACE, type.TagPart());
  EXPECT_EQ(NS_ERROR_INVALID_ARG, info->GetTypeForParam(index, objects, 2, &type));
  uint8_t argnum = 99;
  // Parameter 5 is the returned array, whose length is in parameter 4. The 99 above can't be
  // mistaken for that answer.
  ASSERT_EQ(NS_OK, info->GetSizeIsArgNumberForParam(index, &m->GetParam(5), 0, &argnum));
  EXPECT_EQ(4, argnum);
  // The elements have a fixed interface, so no parameter supplies their IID and the question
  // itself is invalid.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, info->GetInterfaceIsArgNumberForParam(index, objects, &argnum));
  // A parameter descriptor of another method is refused, not misread.
  const XPTMethodDescriptor* other = nullptr;
  ASSERT_EQ(NS_OK, info->GetMethodInfo(uint16_t(index + 1), &other));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, info->GetTypeForParam(index, &other->GetParam(0), 0, &type));

  ASSERT_EQ(NS_OK, info->GetMethodInfoForName("objects", &index, &m));
  ASSERT_EQ(NS_OK, info->GetIIDForParam(index, &m->GetParam(0), &iid));
  EXPECT_TRUE(iid->Equals(NS_GET_IID(nsIReflectionProbe)));
  NS_Free(iid);
  ASSERT_EQ(NS_OK, info->GetInterfaceIsArgNumberForParam(index, &m->GetParam(2), &argnum));
  // Parameter 2 gets its interface from the IID in parameter 1.
  EXPECT_EQ(1, argnum);
  EXPECT_TRUE(
      NS_FAILED(info->GetIIDForParam(index, &m->GetParam(2), &iid)));  // iid_is: no fixed IID
}

// Storage that outlives one invocation with default arguments.
struct DefaultArguments {
  // The slots keep pointers into these containers. A deque does not move its elements when one is
  // added at the end, whereas a vector could, and would leave earlier slots dangling.
  std::deque<uint64_t> cells;
  std::deque<nsString> wide;
  std::deque<nsCString> narrow;
  nsIID zeroIID{};

  // Eight zeroed bytes have room for any number or pointer that a method writes, and read as a
  // null pointer if it writes none.
  void* Cell() { return &cells.emplace_back(0); }

  void Fill(const XPTParamDescriptor& p, nsXPTCVariant& slot) {
    uint8_t tag = p.GetType().TagPart();
    bool byAddress = p.IsOut() || p.IsDipper();
    slot.Init(p.GetType());
    // String types are tested before byAddress, because even as outputs they need a constructed
    // string object and not a bare cell. Numbers, in-arrays and in-interfaces match no branch and
    // keep what the fresh slot holds.
    if (tag == nsXPTType::T_ASTRING || tag == nsXPTType::T_DOMSTRING)
      slot.val.p = &wide.emplace_back();
    else if (tag == nsXPTType::T_CSTRING || tag == nsXPTType::T_UTF8STRING)
      slot.val.p = &narrow.emplace_back();
    else if (byAddress)
      slot.val.p = Cell();
    else if (tag == nsXPTType::T_IID)
      slot.val.p = &zeroIID;
    else if (tag == nsXPTType::T_CHAR_STR || tag == nsXPTType::T_PSTRING_SIZE_IS)
      slot.val.p = const_cast<char*>("");
    else if (tag == nsXPTType::T_WCHAR_STR || tag == nsXPTType::T_PWSTRING_SIZE_IS)
      slot.val.p = const_cast<char16_t*>(u"");
    // Has to follow Init, which stored the declared type. T_VOID tells the invoker that the slot
    // holds an address to pass on.
    if (byAddress) slot.type = nsXPTType::T_VOID;
  }

  // Frees what the method handed out in out-parameters.
  static void Release(const XPTParamDescriptor& p, const nsXPTCVariant& slot) {
    // Dippers are not marked as out, so they end here too; their string objects are destroyed with
    // this struct.
    if (!p.IsOut() || p.IsShared()) return;
    // The slot holds the address of a cell, and the cell holds the pointer that the method
    // returned.
    void* value = *static_cast<void**>(slot.val.p);
    switch (p.GetType().TagPart()) {
      case nsXPTType::T_CHAR_STR:
      case nsXPTType::T_WCHAR_STR:
      case nsXPTType::T_IID:
      case nsXPTType::T_ARRAY:  // only arrays of numbers come back here
        NS_Free(value);
        break;
      case nsXPTType::T_INTERFACE:
      case nsXPTType::T_INTERFACE_IS:
        if (value) static_cast<nsISupports*>(value)->Release();
        break;
      default:
        break;
    }
  }
};

TEST_F(InterfaceInfoTest, EverySlotReachesTheMethodItsDescriptorNames) {
  nsCOMPtr<nsIInterfaceInfo> info;
  ASSERT_EQ(NS_OK, mService->GetInfoForName("nsIReflectionProbe", getter_AddRefs(info)));
  uint16_t count = 0;
  ASSERT_EQ(NS_OK, info->GetMethodCount(&count));
  RefPtr<ReflectionProbe> probe = new ReflectionProbe();
  const nsIID& iid = NS_GET_IID(nsIReflectionProbe);
  std::set<std::string> reached;
  // Starts after the three nsISupports methods, which leave no entry in the probe's calls and
  // would upset its reference count.
  for (uint16_t index = 3; index < count; ++index) {
    const XPTMethodDescriptor* m = nullptr;
    ASSERT_EQ(NS_OK, info->GetMethodInfo(index, &m));
    SCOPED_TRACE(m->GetName());
    // New for each method, and alive until the results have been released below.
    DefaultArguments args;
    std::vector<nsXPTCVariant> slots(m->GetParamCount());
    for (uint8_t k = 0; k < m->GetParamCount(); ++k) args.Fill(m->GetParam(k), slots[k]);
    // The test interface's only out-parameter with an IID names its
    // interface; give it a real one so the query succeeds.
    if (std::strcmp(m->GetName(), "queryProbe") == 0) slots[0].val.p = const_cast<nsIID*>(&iid);
    // Without this, fail would receive a default argument and the test could not predict a
    // distinct error code.
    uint32_t failCode = nsIReflectionProbe::FAILURE_CODE;
    if (std::strcmp(m->GetName(), "fail") == 0) slots[0].val.u32 = failCode;

    probe->calls.clear();
    nsresult rv = NS_InvokeByIndexVemto(static_cast<nsIReflectionProbe*>(probe.get()), iid, index,
                                        uint32_t(slots.size()), slots.data());
    // Done before the checks, since a failed assertion or the continue below would leave the
    // iteration with the results still held.
    for (uint8_t k = 0; k < m->GetParamCount(); ++k)
      DefaultArguments::Release(m->GetParam(k), slots[k]);

    // These two have signatures that slots can't express, so they must be refused with no entry in
    // calls.
    if (m->IsNotXPCOM() || std::strcmp(m->GetName(), "nativeArg") == 0) {
      EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, rv);
      EXPECT_TRUE(probe->calls.empty());
      continue;
    }
    std::string expected = m->GetName();
    // Both counter accessors have the same IDL name, and the suffix matches what the probe records
    // for each.
    if (m->IsGetter()) expected += "/get";
    if (m->IsSetter()) expected += "/set";
    EXPECT_EQ(expected == "fail" ? nsresult(failCode) : NS_OK, rv);
    ASSERT_EQ(1u, probe->calls.size());
    EXPECT_EQ(expected, probe->calls[0]);
    // insert reports false for a name already present, which would mean that two indexes led to
    // one method.
    EXPECT_TRUE(reached.insert(expected).second) << "reached twice";
  }
  // The 18 methods of the probe itself, less notCallable and nativeArg.
  EXPECT_EQ(16u, reached.size());
}

}  // namespace
