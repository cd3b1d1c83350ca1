/*
 * Gives the reflection tests a real object to call and a record of what reached it. The interface
 * methods add their IDL name to calls, then store arguments in public fields or compute results
 * that the test can predict from its input. The record grows until a test clears it, so a test
 * that checks for an empty or single entry must clear it first. Strings, IDs and arrays made with
 * NS_strdup or NS_Alloc belong to the caller, as do references added to returned objects.
 */
#include "ReflectionProbe.h"

#include "nsMemory.h"

NS_IMPL_ISUPPORTS(ReflectionProbe, nsIReflectionProbe)

namespace {

// In an unnamed namespace, so these do not clash at link time with helpers of the same name in the
// tests.
std::u16string U16(const nsAString& s) { return std::u16string(s.BeginReading(), s.Length()); }
std::string U8(const nsACString& s) { return std::string(s.BeginReading(), s.Length()); }

}  // namespace

NS_IMETHODIMP ReflectionProbe::Numbers(uint8_t aU8, int16_t aI16, float aF, int32_t aI32, double aD,
                                       int64_t aI64, uint16_t aU16, float aF2, uint32_t aU32,
                                       uint64_t aU64, double aD2, bool aB, char aC, char16_t aWc) {
  calls.push_back("numbers");
  // The braces fill ProbeNumbers in member order, so its members and these parameters must stay in
  // the same sequence.
  numbers = ProbeNumbers{aU8, aI16, aF, aI32, aD, aI64, aU16, aF2, aU32, aU64, aD2, aB, aC, aWc};
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::Outs(int32_t aA, int32_t* aDoubled, double* aScaled, bool* aNegative,
                                    int64_t* _retval) {
  calls.push_back("outs");
  outsA = aA;
  // Read first, because aScaled is also the output and is overwritten below.
  scaledIn = *aScaled;
  *aDoubled = aA * 2;
  *aScaled = *aScaled * 10;
  *aNegative = aA < 0;
  *_retval = int64_t(aA) << 33;
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::Texts(const char* aS, const char16_t* aWs, const nsAString& aAs,
                                     const nsACString& aCs, const nsACString& aU8,
                                     const nsAString& aDom) {
  calls.push_back("texts");
  // Building a std::string from a null pointer is undefined, so null is recorded as a marker text.
  s = aS ? aS : "(null)";
  ws = aWs ? aWs : u"(null)";
  as = U16(aAs);
  cs = U8(aCs);
  u8 = U8(aU8);
  dom = U16(aDom);
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::Dippers(nsAString& aAs, nsACString& aCs, nsACString& aU8,
                                       nsAString& aDom) {
  calls.push_back("dippers");
  aAs.Assign(u"wide \u00e9");
  aCs.Assign("narrow");
  aU8.Assign("utf8 \xc3\xa9");
  aDom.Assign(u"dom");
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::TextOuts(char** aS, char16_t** aWs, nsAString& aIo,
                                        const char** aShared) {
  calls.push_back("textOuts");
  *aS = NS_strdup("heap text");
  *aWs = NS_strdup(u"heap wide");
  // Must come before Append, or ioIn would hold "in+out" instead of "in".
  ioIn = U16(aIo);
  aIo.Append(u"+out");
  *aShared = "static text";
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::Iids(const nsIID& aRef, const nsID* aPtr, nsID** _retval) {
  calls.push_back("iids");
  ref = aRef;
  ptrWasNull = !aPtr;
  // On null, ptr keeps the value of an earlier call, so ptrWasNull has to be checked before ptr is
  // trusted.
  if (aPtr) ptr = *aPtr;
  *_retval = static_cast<nsID*>(NS_Alloc(sizeof(nsID)));
  **_retval = aRef;
  (*_retval)->m0 ^= 0xffffffff;
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::QueryProbe(const nsIID& aIid, void** _retval) {
  calls.push_back("queryProbe");
  // Passes on QueryInterface's own result, including its failure for an IID the probe does not
  // answer.
  return QueryInterface(aIid, _retval);
}

NS_IMETHODIMP ReflectionProbe::Objects(nsIReflectionProbe* aPeer, const nsIID& aIid,
                                       nsISupports* aTyped, nsISupports** aEchoed) {
  calls.push_back("objects");
  // The stored pointers take no reference and serve for comparison only; the one reference added
  // below is for the caller's echoed pointer.
  peer = aPeer;
  typed = aTyped;
  typedIID = aIid;
  *aEchoed = aPeer;
  if (aPeer) aPeer->AddRef();
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::Arrays(uint32_t aN, int32_t* aNumbers, const char** aTexts,
                                      nsISupports** aObjects, uint32_t* aOutCount,
                                      double** _retval) {
  calls.push_back("arrays");
  // Numbers and texts are copied, while the object array keeps bare pointers that may outlive
  // their objects.
  arrayNumbers.assign(aNumbers, aNumbers + aN);
  arrayTexts.clear();
  for (uint32_t i = 0; i < aN; ++i) arrayTexts.push_back(aTexts[i] ? aTexts[i] : "(null)");
  arrayObjects.assign(aObjects, aObjects + aN);
  *aOutCount = aN;
  *_retval = aN ? static_cast<double*>(NS_Alloc(aN * sizeof(double))) : nullptr;
  // With a count of 0 the result is null and this loop does not run, so null is never written
  // through.
  for (uint32_t i = 0; i < aN; ++i) (*_retval)[i] = aNumbers[i] / 2.0;
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::Sized(uint32_t aLen, const char* aBytes, uint32_t aWlen,
                                     const char16_t* aWide) {
  calls.push_back("sized");
  // Takes exactly aLen bytes, including zeros, and needs no terminator.
  sizedBytes.assign(aBytes, aLen);
  sizedWide.assign(aWide, aWlen);
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::OptionalTail(int32_t aRequired, int32_t aExtra, int32_t* _retval) {
  calls.push_back("optionalTail");
  required = aRequired;
  extra = aExtra;
  *_retval = aRequired + aExtra;
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::GetCounter(int32_t* aCounter) {
  calls.push_back("counter/get");
  *aCounter = counter;
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::SetCounter(int32_t aCounter) {
  calls.push_back("counter/set");
  counter = aCounter;
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::GetLabel(nsAString& aLabel) {
  calls.push_back("label/get");
  aLabel.Assign(u"probe");
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::HiddenOne(int32_t aX) {
  calls.push_back("hiddenOne");
  // Shares the field with the counter attribute, so a call here changes what GetCounter returns
  // next.
  counter = aX;
  return NS_OK;
}

NS_IMETHODIMP_(int32_t) ReflectionProbe::NotCallable(int32_t aX) {
  calls.push_back("notCallable");
  return aX;
}

NS_IMETHODIMP ReflectionProbe::NativeArg(void*) {
  calls.push_back("nativeArg");
  return NS_OK;
}

NS_IMETHODIMP ReflectionProbe::Fail(uint32_t aCode, int32_t*) {
  calls.push_back("fail");
  // The caller picks the result, and the unnamed out-parameter is never written, so the caller's
  // storage stays as it was.
  return nsresult(aCode);
}
