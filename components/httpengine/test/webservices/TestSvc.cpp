/*
 * Records incoming arguments in plain fields and answers from other fields, so a test can compare
 * both ends of a call. Methods that record themselves start with SetCalled, which counts the call
 * and notes its name and thread, and then copy values in or out. Recorded fields are shared
 * between methods and keep their content until another call overwrites them, so a test has to read
 * them before the next call that uses the same field. Raw out-values are allocated with NS_Alloc
 * and objects leave with a reference, both owned by the receiver from then on.
 */
#include "TestSvc.h"

#include <cstring>

#include "nsIWebserverContext.h"
#include "nsIWebserverContextManager.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

NS_IMPL_ISUPPORTS(TestSvc, nsITestSvc)

namespace {

// An empty vector gives null instead of a zero-length block, so an empty array is answered as size
// 0 with a null pointer. Otherwise the receiver owns the block and releases it with NS_Free.
template <class T>
T* CopyOut(const std::vector<T>& aValues) {
  if (aValues.empty()) return nullptr;
  auto* out = static_cast<T*>(NS_Alloc(sizeof(T) * aValues.size()));
  std::copy(aValues.begin(), aValues.end(), out);
  return out;
}

// The extra byte takes the terminating NUL, which c_str() guarantees, so the copy is a complete C
// string.
char* NewText(const std::string& aText) {
  auto* out = static_cast<char*>(NS_Alloc(aText.size() + 1));
  memcpy(out, aText.c_str(), aText.size() + 1);
  return out;
}

// Sizes are in bytes, not characters: a text of two characters needs (2 + 1) * 2 = 6 bytes with
// its terminator.
char16_t* NewWide(const std::u16string& aText) {
  auto* out = static_cast<char16_t*>(NS_Alloc((aText.size() + 1) * sizeof(char16_t)));
  memcpy(out, aText.c_str(), (aText.size() + 1) * sizeof(char16_t));
  return out;
}

// Copies by length, not up to a terminator, so a NUL inside the text survives and a test can see
// it.
std::string Narrow(const nsACString& aText) {
  return std::string(aText.BeginReading(), aText.Length());
}

std::u16string Wide(const nsAString& aText) {
  return std::u16string(aText.BeginReading(), aText.Length());
}

}  // namespace

// The sum is formed in unsigned arithmetic because signed overflow is undefined in C++; 2147483647
// + 1 wraps to -2147483648.
NS_IMETHODIMP TestSvc::Add(int32_t aA, int32_t aB, int32_t* _retval) {
  SetCalled("add");
  *_retval = int32_t(uint32_t(aA) + uint32_t(aB));
  return NS_OK;
}

NS_IMETHODIMP TestSvc::TakeNumbers(int16_t aI16, int32_t aI32, int64_t aI64, uint8_t aU8,
                                   uint16_t aU16, uint32_t aU32, uint64_t aU64, float aF, double aD,
                                   bool aB) {
  SetCalled("takeNumbers");
  in = Numbers{aI16, aI32, aI64, aU8, aU16, aU32, aU64, aF, aD, aB};
  return NS_OK;
}

NS_IMETHODIMP TestSvc::TakeTexts(const char* aS, const char16_t* aWs, const nsACString& aU8,
                                 const nsACString& aCs, const nsAString& aAs) {
  SetCalled("takeTexts");
  // The marker keeps a null pointer apart from an empty text. The string class parameters below
  // are references and need no such marker.
  s = aS ? aS : "<null>";
  ws = aWs ? aWs : u"<null>";
  utf8 = Narrow(aU8);
  cs = Narrow(aCs);
  as = Wide(aAs);
  return NS_OK;
}

NS_IMETHODIMP TestSvc::TakeIID(const nsIID& aIid) {
  SetCalled("takeIID");
  iid = aIid;
  return NS_OK;
}

NS_IMETHODIMP TestSvc::TakeObject(nsITestSvc* aPeer) {
  SetCalled("takeObject");
  // The field holds a reference, so the object stays alive after the call until the field is
  // overwritten or cleared.
  object = aPeer;
  return NS_OK;
}

NS_IMETHODIMP TestSvc::TakeTyped(const nsIID& aIid, nsISupports* aObject) {
  SetCalled("takeTyped");
  iid = aIid;
  object = aObject;
  return NS_OK;
}

NS_IMETHODIMP TestSvc::TakeBag(nsIPropertyBag* aBag) {
  SetCalled("takeBag");
  object = aBag;
  return NS_OK;
}

NS_IMETHODIMP TestSvc::TakeVariant(nsIVariant* aValue) {
  SetCalled("takeVariant");
  object = aValue;
  return NS_OK;
}

// These methods accept their arguments without SetCalled, so neither the call count nor the last
// name changes when one of them runs.
NS_IMETHODIMP TestSvc::TakeChar(char) { return NS_OK; }
NS_IMETHODIMP TestSvc::TakeWChar(char16_t) { return NS_OK; }
NS_IMETHODIMP TestSvc::TakeDOMString(const nsAString&) { return NS_OK; }
NS_IMETHODIMP TestSvc::TakeSized(uint32_t, const char*) { return NS_OK; }
NS_IMETHODIMP TestSvc::TakeWSized(uint32_t, const char16_t*) { return NS_OK; }
NS_IMETHODIMP TestSvc::TakeScript(const JS::Value&) { return NS_OK; }
NS_IMETHODIMP TestSvc::TypedBeforeIID(nsISupports*, const nsIID&) { return NS_OK; }
NS_IMETHODIMP TestSvc::TypedFromOutIID(nsID**, nsISupports*) { return NS_OK; }

// Defines one array method. The count is kept as received even when the pointer is null, and the
// loop then copies nothing: a size of 3 with a null array leaves count 3, arrayWasNull true and
// the field empty. Clearing first drops the elements of an earlier call.
#define VEMTO_TESTSVC_TAKE_ARRAY(_method, _name, _type, _field) \
  NS_IMETHODIMP TestSvc::_method(uint32_t aN, _type* aValues) { \
    SetCalled(_name);                                           \
    count = aN;                                                 \
    arrayWasNull = aValues == nullptr;                          \
    _field.clear();                                             \
    for (uint32_t i = 0; aValues && i < aN; ++i) {              \
      _field.push_back(aValues[i]);                             \
    }                                                           \
    return NS_OK;                                               \
  }

// Bytes, shorts and longs share one field, as floats and doubles share another, so each call
// replaces what a sibling recorded.
VEMTO_TESTSVC_TAKE_ARRAY(TakeBytes, "takeBytes", uint8_t, integers)
VEMTO_TESTSVC_TAKE_ARRAY(TakeShorts, "takeShorts", int16_t, integers)
VEMTO_TESTSVC_TAKE_ARRAY(TakeLongs, "takeLongs", int32_t, integers)
VEMTO_TESTSVC_TAKE_ARRAY(TakeUint64s, "takeUint64s", uint64_t, unsignedIntegers)
VEMTO_TESTSVC_TAKE_ARRAY(TakeFloats, "takeFloats", float, reals)
VEMTO_TESTSVC_TAKE_ARRAY(TakeDoubles, "takeDoubles", double, reals)
VEMTO_TESTSVC_TAKE_ARRAY(TakeBools, "takeBools", bool, bools)
VEMTO_TESTSVC_TAKE_ARRAY(TakeObjects, "takeObjects", nsITestSvc*, objects)

NS_IMETHODIMP TestSvc::TakeStrings(uint32_t aN, const char** aValues) {
  SetCalled("takeStrings");
  count = aN;
  texts.clear();
  // A null element must be replaced before it reaches std::string, which cannot be built from a
  // null pointer. Unlike the macro's methods, this one leaves arrayWasNull as it was.
  for (uint32_t i = 0; aValues && i < aN; ++i) texts.push_back(aValues[i] ? aValues[i] : "<null>");
  return NS_OK;
}

NS_IMETHODIMP TestSvc::TakeWStrings(uint32_t aN, const char16_t** aValues) {
  SetCalled("takeWStrings");
  count = aN;
  texts.clear();
  for (uint32_t i = 0; aValues && i < aN; ++i) {
    // Converted to UTF-8 so that wide and narrow string arrays can be compared through the same
    // field.
    texts.push_back(aValues[i] ? Narrow(NS_ConvertUTF16toUTF8(aValues[i])) : "<null>");
  }
  return NS_OK;
}

NS_IMETHODIMP TestSvc::TakeIIDs(uint32_t aN, nsID**) {
  SetCalled("takeIIDs");
  // Only the size is recorded; the elements are not looked at.
  count = aN;
  return NS_OK;
}

NS_IMETHODIMP TestSvc::TakePair(uint32_t aN, int16_t* aFirst, int16_t* aSecond) {
  SetCalled("takePair");
  count = aN;
  // True only when both arrays are null; a single null array shows as an empty vector beside a
  // filled one.
  arrayWasNull = aFirst == nullptr && aSecond == nullptr;
  // For a null array the end equals the start, so the range is empty whatever the size says.
  integers.assign(aFirst, aFirst + (aFirst ? aN : 0));
  second.assign(aSecond, aSecond + (aSecond ? aN : 0));
  return NS_OK;
}

NS_IMETHODIMP TestSvc::TakeSignedSize(int32_t, int16_t*) { return NS_OK; }

NS_IMETHODIMP TestSvc::InSizedByOut(uint32_t* aN, int16_t*) {
  SetCalled("inSizedByOut");
  *aN = 0;
  return NS_OK;
}

NS_IMETHODIMP TestSvc::OutSizedByIn(uint32_t, int16_t** aValues) {
  SetCalled("outSizedByIn");
  *aValues = nullptr;
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GiveNumbers(int16_t* aI16, int32_t* aI32, int64_t* aI64, uint8_t* aU8,
                                   uint16_t* aU16, uint32_t* aU32, uint64_t* aU64, float* aF,
                                   double* aD, bool* aB) {
  SetCalled("giveNumbers");
  *aI16 = out.i16, *aI32 = out.i32, *aI64 = out.i64, *aU8 = out.u8, *aU16 = out.u16;
  *aU32 = out.u32, *aU64 = out.u64, *aF = out.f, *aD = out.d, *aB = out.b;
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GiveTexts(char** aS, char16_t** aWs, nsACString& aU8, nsACString& aCs,
                                 nsAString& aAs) {
  SetCalled("giveTexts");
  *aS = outTextNull ? nullptr : NewText(outText);
  *aWs = outTextNull ? nullptr : NewWide(outWide);
  // The string class results carry the text even when outTextNull is set; that switch affects just
  // the two raw pointers.
  aU8.Assign(outText.c_str(), uint32_t(outText.size()));
  aCs.Assign(outText.c_str(), uint32_t(outText.size()));
  aAs.Assign(outWide.c_str(), uint32_t(outWide.size()));
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GiveText(char** _retval) {
  SetCalled("giveText");
  *_retval = outTextNull ? nullptr : NewText(outText);
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GiveIID(nsID** _retval) {
  SetCalled("giveIID");
  *_retval = nullptr;
  // A null result still comes with NS_OK, so the caller has to cope with success and no IID.
  if (!outIIDNull) {
    *_retval = static_cast<nsID*>(NS_Alloc(sizeof(nsID)));
    **_retval = outIID;
  }
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GiveObject(nsITestSvc** _retval) {
  SetCalled("giveObject");
  // Querying a null outObject, or one without this interface, leaves peer null, and the call then
  // succeeds with a null result.
  nsCOMPtr<nsITestSvc> peer = do_QueryInterface(outObject);
  // Hands the reference over without releasing it; the receiver has to release it.
  peer.forget(_retval);
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GiveBag(nsIPropertyBag** _retval) {
  SetCalled("giveBag");
  nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(outObject);
  bag.forget(_retval);
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GiveTyped(nsID** aIid, void** _retval) {
  SetCalled("giveTyped");
  *aIid = nullptr;
  *_retval = nullptr;
  if (outObject) {
    // The query runs before the IID is allocated, so a failure returns with nothing to free and a
    // null IID. With no outObject the query is skipped, and the IID goes out beside a null object.
    nsresult rv = outObject->QueryInterface(outIID, _retval);
    if (NS_FAILED(rv)) return rv;
  }
  *aIid = static_cast<nsID*>(NS_Alloc(sizeof(nsID)));
  **aIid = outIID;
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GiveShorts(uint32_t* aN, int16_t** _retval) {
  SetCalled("giveShorts");
  *aN = uint32_t(outShorts.size());
  *_retval = CopyOut(outShorts);
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GiveDoubles(uint32_t* aN, double** _retval) {
  SetCalled("giveDoubles");
  *aN = uint32_t(outDoubles.size());
  *_retval = CopyOut(outDoubles);
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GiveStrings(uint32_t* aN, char*** _retval) {
  SetCalled("giveStrings");
  *aN = uint32_t(outStrings.size());
  *_retval = nullptr;
  if (outStrings.empty()) return NS_OK;
  *_retval = static_cast<char**>(NS_Alloc(sizeof(char*) * outStrings.size()));
  // Each string is its own allocation besides the array, so the receiver frees every element and
  // then the array.
  for (size_t i = 0; i < outStrings.size(); ++i) (*_retval)[i] = NewText(outStrings[i]);
  return NS_OK;
}

NS_IMETHODIMP TestSvc::MakePeer(nsITestSvc** _retval) {
  SetCalled("makePeer");
  // A new service with default fields: it shares no records, counter or prepared answers with this
  // one.
  nsCOMPtr<nsITestSvc> peer = new TestSvc();
  peer.forget(_retval);
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GiveObjects(uint32_t* aN, nsITestSvc*** _retval) {
  SetCalled("giveObjects");
  *aN = uint32_t(outObjects.size());
  *_retval = nullptr;
  if (outObjects.empty()) return NS_OK;
  *_retval = static_cast<nsITestSvc**>(NS_Alloc(sizeof(nsITestSvc*) * outObjects.size()));
  for (size_t i = 0; i < outObjects.size(); ++i) {
    // The copy takes a reference of its own, which forget moves into the slot, so outObjects keeps
    // its elements. A null element writes null, leaving no slot uninitialised.
    nsCOMPtr<nsITestSvc> element = outObjects[i];
    element.forget(&(*_retval)[i]);
  }
  return NS_OK;
}

NS_IMETHODIMP TestSvc::OutAndReturn(int32_t* aDoubled, int32_t* _retval) {
  SetCalled("outAndReturn");
  *aDoubled = out.i32 * 2;
  *_retval = out.i32;
  return NS_OK;
}

NS_IMETHODIMP TestSvc::Twice(int32_t* aValue) {
  SetCalled("twice");
  // Kept before the parameter is overwritten: a value of 5 is recorded as 5 and goes back as 11.
  in.i32 = *aValue;
  // Wraps like Add: callers choose the value.
  *aValue = int32_t(uint32_t(*aValue) * 2u + 1u);
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GiveChar(char* _retval) {
  SetCalled("giveChar");
  *_retval = 'x';
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GiveWChar(char16_t* _retval) {
  SetCalled("giveWChar");
  *_retval = u'x';
  return NS_OK;
}

NS_IMETHODIMP TestSvc::OptionalTail(int32_t aA, int32_t aB, int32_t* _retval) {
  // The factor of ten shows which argument arrived where: 4 and 2 give 42, while 4 and 0 give 40.
  SetCalled("optionalTail");
  *_retval = int32_t(uint32_t(aA) * 10u + uint32_t(aB));
  return NS_OK;
}

NS_IMETHODIMP TestSvc::TakeOptional(int32_t aFirst, int64_t aI64, double aD, bool aB,
                                    const char* aS, const char16_t* aWs, const nsAString& aAs,
                                    const nsACString& aCs, const nsIID& aIid, nsITestSvc* aPeer,
                                    uint32_t aN, int16_t* aValues) {
  SetCalled("takeOptional");
  in.i32 = aFirst, in.i64 = aI64, in.d = aD, in.b = aB;
  s = aS ? aS : "<null>";
  ws = aWs ? aWs : u"<null>";
  as = Wide(aAs);
  cs = Narrow(aCs);
  iid = aIid;
  object = aPeer;
  // Of the array only its size and whether it was null are kept; integers still holds what an
  // earlier call left.
  count = aN;
  arrayWasNull = aValues == nullptr;
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GetCounter(int32_t* aCounter) {
  SetCalled("counter/get");
  *aCounter = counter;
  return NS_OK;
}

NS_IMETHODIMP TestSvc::SetCounter(int32_t aCounter) {
  SetCalled("counter/set");
  counter = aCounter;
  return NS_OK;
}

// Reads the count without SetCalled, so asking for it does not change it.
NS_IMETHODIMP TestSvc::GetCalls(uint32_t* aCalls) {
  *aCalls = calls;
  return NS_OK;
}

NS_IMETHODIMP TestSvc::GetLabel(nsAString& aLabel) {
  SetCalled("label/get");
  aLabel.Assign(label.c_str(), uint32_t(label.size()));
  return NS_OK;
}

NS_IMETHODIMP TestSvc::HiddenOne() {
  SetCalled("hiddenOne");
  return NS_OK;
}

// Returns a plain number instead of an nsresult, so it has no way to report failure.
NS_IMETHODIMP_(int32_t) TestSvc::NotCallable() { return 0; }

NS_IMETHODIMP TestSvc::Unavailable() {
  SetCalled("unavailable");
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP TestSvc::ReportError(const nsACString& aDescription, uint16_t aCode) {
  SetCalled("reportError");
  nsCOMPtr<nsIWebserverContextManager> contexts =
      do_GetService(NS_WEBSERVERCONTEXTMANAGER_CONTRACTID);
  nsCOMPtr<nsIWebserverContext> context;
  // The context is looked up at call time through the manager, so the error lands on whichever
  // request is current. With no manager or no current context the call ends with
  // NS_ERROR_UNEXPECTED and sets nothing.
  if (contexts) contexts->GetCurrentContext(getter_AddRefs(context));
  if (!context) return NS_ERROR_UNEXPECTED;
  context->SetErrorDescription(aDescription);
  context->SetErrorCode(aCode);
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP TestSvc::Fail(uint32_t aCode) {
  SetCalled("fail");
  // The number is passed on unchecked as the result code, so 0 is NS_OK and makes the call
  // succeed.
  return nsresult(aCode);
}
