/*
 * Provides an object whose methods make argument passing visible: inputs come back as text, and
 * outputs are filled with fixed or easily computed values. AMFTestProvider leads calls to it by
 * turning a target that starts with "svc." into a method name, a list of interface IDs and the
 * probe. It also maps the text "probe" to that same object, so identity can be checked across a
 * call. Blocks, texts and IDs returned through pointers are allocated with NS_Alloc and belong to
 * the receiver, as do the references on returned objects.
 */
#include "AMFRemoteProbe.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "nsMemory.h"
#include "nsString.h"

namespace {

// Joins values with commas: 1, 2, 3 with "%d" gives "1,2,3", and a count of 0 gives an empty text
// without touching aValues. The format must fit T, as nothing checks it at run time. An item
// longer than 63 characters is cut.
template <class T>
std::string Join(uint32_t aCount, const T* aValues, const char* aFormat) {
  std::string text;
  for (uint32_t i = 0; i < aCount; ++i) {
    char item[64];
    snprintf(item, sizeof item, aFormat, aValues[i]);
    text += (i ? "," : "") + std::string(item);
  }
  return text;
}

// Uses NS_Alloc because the receiver frees the text, with one extra byte for the terminator.
char* CopyText(const char* aText) {
  auto* copy = static_cast<char*>(NS_Alloc(strlen(aText) + 1));
  strcpy(copy, aText);
  return copy;
}

// A count of 0 still allocates room for one element, so an empty array has a non-null block and
// differs from the null block that aNull asks for. The contents are not initialized; the caller
// fills them.
template <class T>
T* NewBlock(uint32_t aCount, bool aNull) {
  if (aNull) return nullptr;
  return static_cast<T*>(NS_Alloc(sizeof(T) * (aCount ? aCount : 1)));
}

}  // namespace

// QueryInterface answers only for the interfaces listed here and nsISupports, so another interface
// added to the class must be added here too.
NS_IMPL_ISUPPORTS(AMFRemoteProbe, nsIAMFRemoteProbe, nsIAMFRemoteProbeBase, nsIAMFRemoteHidden)

NS_IMETHODIMP AMFRemoteProbe::Inherited(int32_t aX, int32_t* aResult) {
  *aResult = aX + 1000;
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::Numbers(uint8_t aU8, int16_t aI16, int32_t aI32, int64_t aI64,
                                      uint16_t aU16, uint32_t aU32, uint64_t aU64, float aF,
                                      double aD, bool aB, nsACString& aResult) {
  char text[256];
  // The 64-bit values are cast because int64_t is long on some platforms, while "%lld" and "%llu"
  // expect long long.
  snprintf(text, sizeof text, "%u %d %d %lld %u %u %llu %g %g %d", aU8, aI16, aI32,
           static_cast<long long>(aI64), aU16, aU32, static_cast<unsigned long long>(aU64),
           double(aF), aD, int(aB));
  aResult.Assign(text);
  return NS_OK;
}

// Several values would come out wrong if read with a sign: 200 is above 127, 65535 would become -1
// and 4000000000 is above 2147483647. 1.5 and 2.25 are exact in binary, so they can be compared
// without a tolerance.
NS_IMETHODIMP AMFRemoteProbe::NumberOuts(uint8_t* aU8, int16_t* aI16, int32_t* aI32, int64_t* aI64,
                                         uint16_t* aU16, uint32_t* aU32, uint64_t* aU64, float* aF,
                                         double* aD, bool* aB) {
  *aU8 = 200;
  *aI16 = -2;
  *aI32 = -3;
  *aI64 = -4;
  *aU16 = 65535;
  *aU32 = 4000000000u;
  *aU64 = 7;
  *aF = 1.5f;
  *aD = 2.25;
  *aB = true;
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::Texts(const char* aS, const char16_t* aWs, const nsACString& aU8,
                                    const nsACString& aCs, const nsAString& aAs,
                                    nsACString& aResult) {
  aResult.Assign(aS);
  aResult.Append("|");
  // aWs must be a non-null, terminated text, because nsDependentString wraps the pointer and
  // measures it.
  aResult.Append(NS_ConvertUTF16toUTF8(nsDependentString(aWs)));
  aResult.Append("|");
  aResult.Append(aU8);
  aResult.Append("|");
  aResult.Append(aCs);
  aResult.Append("|");
  aResult.Append(NS_ConvertUTF16toUTF8(aAs));
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::TextOuts(char** aS, char16_t** aWs, nsACString& aU8, nsACString& aCs,
                                       nsAString& aAs) {
  *aS = CopyText("s");
  *aWs = nullptr;  // a null text gives an empty string
  aU8.Assign("u8");
  aCs.Assign("cs");
  aAs.Assign(u"as"_ns);
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::Iid(const nsIID& aIID, nsACString& aResult) {
  char* text = aIID.ToString();
  aResult.Assign(text);
  // ToString allocates the text, and Assign has copied it by now, so it can be freed.
  NS_Free(text);
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::ObjectIn(nsIAMFRemoteProbe* aProbe, int32_t* aResult) {
  *aResult = aProbe == nullptr ? 0 : aProbe == this ? 1 : 2;
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::ObjectOut(nsIAMFRemoteProbe** aResult) {
  *aResult = this;
  // The caller receives a reference of its own; without this its release would take away one that
  // belongs to someone else.
  AddRef();
  return NS_OK;
}

// The returned ID tells the receiver which interface the untyped pointer has, so the two must
// agree. QueryInterface adds the reference that the receiver later releases.
NS_IMETHODIMP AMFRemoteProbe::QueryOut(nsIID** aIID, void** aResult) {
  *aIID = static_cast<nsIID*>(NS_Alloc(sizeof(nsIID)));
  **aIID = NS_GET_IID(nsIAMFRemoteProbe);
  return QueryInterface(**aIID, aResult);
}

NS_IMETHODIMP AMFRemoteProbe::U8s(uint32_t aN, uint8_t* aV, nsACString& aResult) {
  aResult.Assign(Join(aN, aV, "%u").c_str());
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::Bools(uint32_t aN, bool* aV, nsACString& aResult) {
  // The bytes themselves: a boolean must arrive as 0 or 1.
  aResult.Assign(Join(aN, reinterpret_cast<const uint8_t*>(aV), "%u").c_str());
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::I16s(uint32_t aN, int16_t* aV, nsACString& aResult) {
  aResult.Assign(Join(aN, aV, "%d").c_str());
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::U16s(uint32_t aN, uint16_t* aV, nsACString& aResult) {
  aResult.Assign(Join(aN, aV, "%u").c_str());
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::U64s(uint32_t aN, uint64_t* aV, nsACString& aResult) {
  // uint64_t may be unsigned long, which has the same 64 bits here but is not the type that "%llu"
  // expects.
  aResult.Assign(Join(aN, reinterpret_cast<const unsigned long long*>(aV), "%llu").c_str());
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::Doubles(uint32_t aN, double* aV, nsACString& aResult) {
  aResult.Assign(Join(aN, aV, "%g").c_str());
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::Strings(uint32_t aN, const char** aV, nsACString& aResult) {
  aResult.Assign(Join(aN, aV, "%s").c_str());
  return NS_OK;
}

// One count covers both arrays: 1, 2 and 3, 4 give "1,2/3,4".
NS_IMETHODIMP AMFRemoteProbe::Pair(uint32_t aN, int32_t* aA, int32_t* aB, nsACString& aResult) {
  aResult.Assign((Join(aN, aA, "%d") + "/" + Join(aN, aB, "%d")).c_str());
  return NS_OK;
}

// With a count of 3 and a step of 2 the arrays are 0,2,4; false,true,true; 0,-2,-4; 0.5,2.5,4.5;
// and the texts "0","2","4". The octets keep only the low eight bits, so a step of 100 gives 44 at
// index 3.
NS_IMETHODIMP AMFRemoteProbe::ArrayOuts(uint32_t aN, int32_t aStep, bool aNullBlock, uint32_t* aC1,
                                        uint8_t** aU8, uint32_t* aC2, bool** aB, uint32_t* aC3,
                                        int16_t** aI16, uint32_t* aC4, double** aD, uint32_t* aC5,
                                        char*** aS) {
  *aC1 = *aC2 = *aC3 = *aC4 = *aC5 = aN;
  *aU8 = NewBlock<uint8_t>(aN, aNullBlock);
  *aB = NewBlock<bool>(aN, aNullBlock);
  *aI16 = NewBlock<int16_t>(aN, aNullBlock);
  *aD = NewBlock<double>(aN, aNullBlock);
  *aS = NewBlock<char*>(aN, aNullBlock);
  // The counts still say aN while all blocks are null. Returning here keeps the loop from writing
  // through them.
  if (aNullBlock) return NS_OK;
  for (uint32_t i = 0; i < aN; ++i) {
    (*aU8)[i] = uint8_t(i * aStep);
    (*aB)[i] = (i * aStep) != 0;
    (*aI16)[i] = int16_t(-int32_t(i) * aStep);
    (*aD)[i] = i * aStep + 0.5;
    (*aS)[i] = CopyText(std::to_string(i * aStep).c_str());
  }
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::WrongSize(uint16_t, int32_t*) { return NS_OK; }

NS_IMETHODIMP AMFRemoteProbe::Ping() {
  // Only this overload counts; the one with a result gives -1 and leaves mPings alone, so a caller
  // can tell which of the two ran.
  ++mPings;
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::Ping(int32_t* aResult) {
  *aResult = -1;
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::Grow(int32_t aX, int32_t* aResult) {
  *aResult = aX * 2;
  return NS_OK;
}

// Division rounds toward zero: 7 gives 3 and -3 gives -1.
NS_IMETHODIMP AMFRemoteProbe::Shrink(int32_t aX, int32_t* aResult) {
  *aResult = aX / 2;
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::_under(int32_t aX, int32_t* aResult) {
  *aResult = aX;
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::HiddenOne() { return NS_OK; }

NS_IMETHODIMP AMFRemoteProbe::CharIn(char) { return NS_OK; }

NS_IMETHODIMP AMFRemoteProbe::WcharIn(char16_t) { return NS_OK; }

NS_IMETHODIMP AMFRemoteProbe::DomIn(const nsAString&) { return NS_OK; }

// Success together with a null ID, so the receiver has to check the pointer before reading it.
NS_IMETHODIMP AMFRemoteProbe::IidOut(nsIID** aIID) {
  *aIID = nullptr;
  return NS_OK;
}

NS_IMETHODIMP_(void) AMFRemoteProbe::NotCallable() {}

NS_IMETHODIMP AMFRemoteProbe::GetCounter(int32_t* aCounter) {
  *aCounter = mCounter;
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::SetCounter(int32_t aCounter) {
  mCounter = aCounter;
  return NS_OK;
}

NS_IMETHODIMP AMFRemoteProbe::GetLast(int32_t* aLast) {
  *aLast = 42;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(AMFTestProvider, nsIAMFServiceProvider)

NS_IMETHODIMP AMFTestProvider::ResolveTarget(const nsACString& aTarget, nsACString& aMethodName,
                                             nsIID*** aInterfaces, uint32_t* aCount,
                                             nsISupports** aCallee) {
  // The copy provides a terminated string, which strncmp and the pointer arithmetic below need; an
  // nsACString need not be terminated.
  const nsCString target(aTarget);
  if (strncmp(target.get(), "svc.", 4) != 0) return NS_ERROR_NOT_AVAILABLE;
  // Everything after the prefix is the method name: "svc.Ping" gives "Ping" and "svc.a.b" gives
  // "a.b".
  aMethodName.Assign(target.get() + 4);
  *aCount = uint32_t(mInterfaces.size());
  *aInterfaces = static_cast<nsIID**>(NS_Alloc(sizeof(nsIID*) * (mInterfaces.size() + 1)));
  // Each ID has a block of its own besides the pointer array, so the receiver frees the entries
  // and then the array. The array has one spare slot, which keeps its size above zero when there
  // are no interfaces.
  for (size_t i = 0; i < mInterfaces.size(); ++i) {
    (*aInterfaces)[i] = static_cast<nsIID*>(NS_Alloc(sizeof(nsIID)));
    *(*aInterfaces)[i] = mInterfaces[i];
  }
  // The local pointer takes a reference and forget passes it to the caller, so mProbe keeps its
  // own.
  nsCOMPtr<nsISupports> callee(mProbe.get());
  callee.forget(aCallee);
  return NS_OK;
}

NS_IMETHODIMP AMFTestProvider::StringToObject(const nsACString& aText, nsISupports** aObject) {
  if (!aText.EqualsLiteral("probe")) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsISupports> object(mProbe.get());
  object.forget(aObject);
  return NS_OK;
}

NS_IMETHODIMP AMFTestProvider::ObjectToString(nsISupports* aObject, const nsIID* aIID,
                                              nsACString& aText) {
  char* iid = aIID ? aIID->ToString() : nullptr;
  aText.Assign("object ");
  aText.Append(iid ? iid : "none");
  // The pointer is null when no ID was given, and freeing null does nothing. The text is then
  // "object none".
  NS_Free(iid);
  (void)aObject;
  return NS_OK;
}
