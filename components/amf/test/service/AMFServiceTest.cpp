// The remoting service through Call: a request packet in, one answer body
// per request body out, with the probe interface called through the type
// information.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AMFRemoteProbe.h"
#include "AMFTestSupport.h"
#include "AnyText.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFAny.h"
#include "nsIAMFArray.h"
#include "nsIAMFObject.h"
#include "nsIAMFSerializer.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

namespace {

// Each any comes out uninitialised; the helpers below fill it with one value and pass ownership on
// to the caller.
nsCOMPtr<nsIAMFAny> NewAny() { return do_CreateInstance(NS_AMFANY_CONTRACTID); }

nsCOMPtr<nsIAMFAny> Num(double aNumber) {
  nsCOMPtr<nsIAMFAny> value = NewAny();
  value->InitDouble(aNumber);
  return value;
}
nsCOMPtr<nsIAMFAny> Bool(bool aFlag) {
  nsCOMPtr<nsIAMFAny> value = NewAny();
  value->InitBool(aFlag);
  return value;
}
nsCOMPtr<nsIAMFAny> Text(std::string_view aText) {
  nsCOMPtr<nsIAMFAny> value = NewAny();
  // The length goes along explicitly, so a NUL inside the text survives; the cases that refuse
  // such texts depend on it.
  value->InitACString(nsDependentCSubstring(aText.data(), uint32_t(aText.size())));
  return value;
}
// An any that was never initialised counts as null, so there is nothing to set. This differs from
// a nullptr in a List, which is no value at all.
nsCOMPtr<nsIAMFAny> Null() { return NewAny(); }
// Within this namespace the name hides the hex-text helper of the same name, which has to be
// written ::Bytes below.
nsCOMPtr<nsIAMFAny> Bytes(std::vector<uint8_t> aBytes) {
  nsCOMPtr<nsIAMFAny> value = NewAny();
  value->InitByteArray(uint32_t(aBytes.size()), aBytes.data());
  return value;
}
nsCOMPtr<nsIAMFAny> List(std::vector<nsCOMPtr<nsIAMFAny>> aElements) {
  nsCOMPtr<nsIAMFArray> list = do_CreateInstance(NS_AMFARRAY_CONTRACTID);
  // A nullptr element is appended as it stands; the case of the null element needs that.
  for (auto& element : aElements) list->AppendElement(element);
  nsCOMPtr<nsIAMFAny> value = NewAny();
  value->InitInterface(list);
  return value;
}
using Args = std::vector<nsCOMPtr<nsIAMFAny>>;

// Unwraps twice: the element at aIndex is an any, and the any holds the array with the body's
// fields. Each step passes null on, so a missing or differently shaped body comes back as null.
nsCOMPtr<nsIAMFArray> Record(nsIAMFArray* aBodies, int aIndex) {
  nsCOMPtr<nsISupports> element;
  aBodies->GetElementAt(aIndex, getter_AddRefs(element));
  nsCOMPtr<nsIAMFAny> holder = do_QueryInterface(element);
  nsCOMPtr<nsISupports> object;
  if (holder) holder->GetInterface(getter_AddRefs(object));
  return do_QueryInterface(object);
}

// Looks up by key, not by position. The result is null if the entry is absent or is no any; TextOf
// accepts that null.
nsCOMPtr<nsIAMFAny> Entry(nsIAMFArray* aRecord, const char* aKey) {
  nsCOMPtr<nsISupports> element;
  aRecord->GetElement(nsDependentCString(aKey), getter_AddRefs(element));
  return do_QueryInterface(element);
}

// "?" stands for a missing value and for one that gives no text, so that a test fails on the
// comparison instead of crashing.
std::string TextOf(nsIAMFAny* aValue) {
  nsCString text;
  if (!aValue || NS_FAILED(aValue->GetACString(text))) return "?";
  return text.get();
}

class AMFServiceTest : public ComponentModelTest {
 protected:
  void SetUp() override {
    ComponentModelTest::SetUp();
    mService = do_GetService(NS_AMFSERVICE_CONTRACTID);
    ASSERT_TRUE(mService);
    mProbe = new AMFRemoteProbe();
    mProvider = new AMFTestProvider(mProbe);
    // The hidden interface comes first on purpose: each call has to get past it before the probe's
    // own interface is tried.
    mProvider->mInterfaces = {NS_GET_IID(nsIAMFRemoteHidden), NS_GET_IID(nsIAMFRemoteProbe)};
  }
  void TearDown() override {
    mProvider = nullptr;
    mProbe = nullptr;
    mService = nullptr;
    ComponentModelTest::TearDown();
  }

  // A request of one body per (target, value); its response name is
  // "/<index>".
  nsCOMPtr<nsIAMFObject> Request(const std::vector<std::pair<const char*, nsIAMFAny*>>& aBodies) {
    nsCOMPtr<nsIAMFObject> request = do_CreateInstance(NS_AMFOBJECT_CONTRACTID);
    int index = 1;
    for (const auto& [target, value] : aBodies) {
      // The counter starts at 1 and grows by one per body, so the first body is answered at
      // "/1/onResult" or "/1/onStatus", the second at "/2/...".
      request->AddBody(nsDependentCString(target), nsPrintfCString("/%d", index++), value);
    }
    return request;
  }

  // "<suffix of the answer's target> <value>", or the failure of Call.
  std::string CallOne(const char* aTarget, nsIAMFAny* aValue) {
    nsCOMPtr<nsIAMFObject> response;
    // The temporary request lives until the end of this statement, so it outlasts the call.
    nsresult rv = mService->Call(Request({{aTarget, aValue}}), mProvider, getter_AddRefs(response));
    if (NS_FAILED(rv)) return "failed " + std::to_string(uint32_t(rv));
    nsCOMPtr<nsIAMFArray> bodies;
    response->GetBodies(getter_AddRefs(bodies));
    nsCOMPtr<nsIAMFArray> body = Record(bodies, 0);
    std::string target = TextOf(Entry(body, "target"));
    // A failed method does not fail Call itself: it comes back as a status object. Only its code
    // is reported, which keeps the expected texts of the failing cases short.
    if (target == "/1/onStatus") {
      double code = 0;
      nsCOMPtr<nsISupports> object;
      Entry(body, "value")->GetInterface(getter_AddRefs(object));
      nsCOMPtr<nsIAMFArray> status = do_QueryInterface(object);
      Entry(status, "code")->GetDouble(&code);
      // The code travels as a double and is turned back into the unsigned form of an nsresult:
      // NS_ERROR_FAILURE, 0x80004005, reads "onStatus 2147500037".
      return "onStatus " + std::to_string(uint32_t(code));
    }
    // Drops the three characters "/1/", so "/1/onResult" becomes "onResult".
    return target.substr(3) + " " + AnyText(Entry(body, "value"));
  }

  // The arguments travel as one list in the body's value, even when there are none. An array
  // argument is therefore a List inside this list.
  std::string Call(const char* aMethod, Args aArgs) {
    std::string target = std::string("svc.") + aMethod;
    return CallOne(target.c_str(), List(std::move(aArgs)));
  }

  nsCOMPtr<nsIAMFService> mService;
  RefPtr<AMFRemoteProbe> mProbe;
  RefPtr<AMFTestProvider> mProvider;
};

// Must stay above kCallCases: both are initialised at start-up in the order of their definition,
// and the table copies this text.
const std::string kFailure = "onStatus " + std::to_string(uint32_t(NS_ERROR_FAILURE));

struct CallCase {
  const char* name;
  const char* method;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  std::vector<nsCOMPtr<nsIAMFAny>> (*args)();
  // Compared with the whole text that CallOne returns, including "onResult " or "onStatus ".
  std::string expected;
};

// The tables of cases: each builds its arguments when it runs, under the
// component model of its test.
const CallCase kCallCases[] = {
    {"numbers", "numbers",
     [] {
       // 3.9 arrives as 3: the fraction is cut off, where rounding would give 4. The final true
       // prints as 1.
       return Args{Num(255), Num(-2), Num(3.9), Num(-4),  Num(5),
                   Num(6),   Num(7),  Num(1.5), Num(2.5), Bool(true)};
     },
     "onResult \"255 -2 3 -4 5 6 7 1.5 2.5 1\""},
    {"a boolean for a signed number is 1", "numbers",
     [] {
       return Args{Num(0), Num(0), Bool(true), Num(0), Num(0),
                   Num(0), Num(0), Num(0),     Num(0), Bool(false)};
     },
     "onResult \"0 0 1 0 0 0 0 0 0 0\""},
    {"a text for a number fails", "numbers",
     [] {
       return Args{Text("x"), Num(0), Num(0), Num(0), Num(0),
                   Num(0),    Num(0), Num(0), Num(0), Bool(false)};
     },
     kFailure},
    {"too few arguments fail", "grow", [] { return Args{}; }, kFailure},
    {"number outs", "numberOuts", [] { return Args{}; },
     "onResult {0:i200,1:i536870910,2:i536870909,3:i536870908,4:i65535,5:d4e+09,6:i7,7:d1.5,8:"
     "d2.25,9:true}#10"},
    {"texts", "texts",
     [] {
       return Args{Text("abc"), Text("w"), Text("u8"), Text("cs"), Text("\xc3\xa9")};
     },
     "onResult \"abc|w|u8|cs|\xc3\xa9\""},
    // A text holding a NUL would reach a C string cut short.
    {"a string holding a NUL fails", "texts",
     [] {
       // The explicit 3 is essential. A string_view made from the bare literal would stop at the
       // NUL and hold just "a", and the call would succeed.
       return Args{Text({"a\0b", 3}), Text("w"), Text("u8"), Text("cs"), Text("as")};
     },
     "onStatus " + std::to_string(uint32_t(NS_ERROR_INVALID_ARG))},
    {"a wstring holding a NUL fails", "texts",
     [] {
       // The length 2 counts the NUL, so one at the very end is refused as well.
       return Args{Text("s"), Text({"w\0", 2}), Text("u8"), Text("cs"), Text("as")};
     },
     "onStatus " + std::to_string(uint32_t(NS_ERROR_INVALID_ARG))},
    {"a string element holding a NUL fails", "strings",
     [] {
       // One bad element refuses the whole call, even though the first element is fine.
       return Args{List({Text("a"), Text({"b\0c", 3})})};
     },
     "onStatus " + std::to_string(uint32_t(NS_ERROR_INVALID_ARG))},
    {"text outs, a null text empty", "textOuts", [] { return Args{}; },
     "onResult {0:\"s\",1:\"\",2:\"u8\",3:\"cs\",4:\"as\"}#5"},
    {"an IID in braces", "iid", [] { return Args{Text("{8E4F2A17-6C3B-4D59-B1E0-7A2C9D5F4E86}")}; },
     "onResult \"{8e4f2a17-6c3b-4d59-b1e0-7a2c9d5f4e86}\""},
    {"an IID without braces", "iid",
     [] { return Args{Text("8e4f2a17-6c3b-4d59-b1e0-7a2c9d5f4e86")}; },
     "onResult \"{8e4f2a17-6c3b-4d59-b1e0-7a2c9d5f4e86}\""},
    {"an IID by interface name", "iid", [] { return Args{Text("nsIAMFRemoteProbe")}; },
     "onResult \"{8e4f2a17-6c3b-4d59-b1e0-7a2c9d5f4e86}\""},
    {"an IID from another text fails", "iid", [] { return Args{Text("nothing")}; },
     "onStatus " + std::to_string(uint32_t(NS_ERROR_FAILURE))},
    {"an object from the provider's text", "objectIn", [] { return Args{Text("probe")}; },
     "onResult i1"},
    {"an object from null", "objectIn", [] { return Args{Null()}; }, "onResult i0"},
    {"an object from a number fails", "objectIn", [] { return Args{Num(1)}; }, kFailure},
    {"an object out as the provider's text", "objectOut", [] { return Args{}; },
     "onResult \"object {8e4f2a17-6c3b-4d59-b1e0-7a2c9d5f4e86}\""},
    {"an out iid_is object with an out IID", "queryOut", [] { return Args{}; },
     "onResult \"object {8e4f2a17-6c3b-4d59-b1e0-7a2c9d5f4e86}\""},
    {"octets from bytes", "u8s",
     [] {
       // A byte array can stand in for a list of numbers, one element per byte. 255 must not turn
       // into -1.
       return Args{Bytes({1, 2, 255, 4})};
     },
     "onResult \"1,2,255,4\""},
    {"booleans from bytes are 0 or 1", "bools",
     [] {
       // The 2 must arrive as 1: bytes are not copied straight into the booleans.
       return Args{Bytes({0, 2, 1})};
     },
     "onResult \"0,1,1\""},
    {"booleans from values", "bools",
     [] {
       return Args{List({Bool(true), Num(0), Num(3)})};
     },
     "onResult \"1,0,1\""},
    {"i16 from bytes sign-extended", "i16s",
     [] {
       // For a signed element type the byte 0xFF is read as -1 and widened to a 16-bit -1. The
       // next case sends the same bytes to an unsigned type and gets 255.
       return Args{Bytes({0xFF, 0x01})};
     },
     "onResult \"-1,1\""},
    {"u16 from bytes", "u16s",
     [] {
       return Args{Bytes({0xFF, 0x01})};
     },
     "onResult \"255,1\""},
    {"u64 from bytes zero-extended", "u64s",
     [] {
       // Both bytes have the top bit set, so sign extension would show: 0x80 would come out as
       // 18446744073709551488 instead of 128.
       return Args{Bytes({0x80, 0xFF})};
     },
     "onResult \"128,255\""},
    {"doubles from values", "doubles",
     [] {
       return Args{List({Num(0.5), Num(-2)})};
     },
     "onResult \"0.5,-2\""},
    {"strings from values", "strings",
     [] {
       return Args{List({Text("a"), Text("bc")})};
     },
     "onResult \"a,bc\""},
    {"strings from bytes fail", "strings", [] { return Args{Bytes({1})}; }, kFailure},
    {"an empty array", "doubles", [] { return Args{List({})}; }, "onResult \"\""},
    {"a number for an array fails", "doubles", [] { return Args{Num(1)}; }, kFailure},
    {"a null element fails", "doubles",
     [] {
       // The second slot holds no any at all, and the code differs from that of a value which
       // cannot be converted.
       return Args{List({Num(1), nullptr})};
     },
     "onStatus " + std::to_string(uint32_t(NS_ERROR_INVALID_ARG))},
    {"arrays sharing a size", "pair",
     [] {
       // Both arrays take their length from one size parameter, here 2, and the method sees each
       // of them whole.
       return Args{List({Num(1), Num(2)}), List({Num(3), Num(4)})};
     },
     "onResult \"1,2/3,4\""},
    {"arrays sharing a size must agree", "pair",
     [] {
       // Lengths 2 and 1 cannot both be the shared size. Using the 2 would read past the end of
       // the second array, so the call is refused.
       return Args{List({Num(1), Num(2)}), List({Num(3)})};
     },
     kFailure},
    {"a 16-bit size fails", "wrongSize", [] { return Args{List({Num(1)})}; }, kFailure},
    {"array outs", "arrayOuts",
     [] {
       // A count of 3 and a factor of 2 give 0, 2, 4. The third array holds the negatives: AMF3
       // integers have 29 bits, so -2 appears as 536870912 - 2 = 536870910 and -4 as 536870908.
       return Args{Num(3), Num(2), Bool(false)};
     },
     "onResult {0:u8[00,02,04],1:{0:false,1:true,2:true}#3,2:{0:i0,1:i536870910,2:i536870908}#3,"
     "3:{0:d0.5,1:d2.5,2:d4.5}#3,4:{0:\"0\",1:\"2\",2:\"4\"}#3}#5"},
    {"empty array outs with null blocks", "arrayOuts",
     [] {
       // With a count of 0 a null block is a valid empty array, so the answer has five empty
       // values and no error.
       return Args{Num(0), Num(1), Bool(true)};
     },
     "onResult {0:u8[],1:{},2:{},3:{},4:{}}#5"},
    {"array outs with null blocks and a count fail", "arrayOuts",
     [] {
       // The same null blocks with a count of 3 promise elements that do not exist, so the call
       // must fail instead of reading through null.
       return Args{Num(3), Num(1), Bool(true)};
     },
     kFailure},
    {"no out-parameter answers true", "ping", [] { return Args{}; }, "onResult true"},
    {"lower case reaches upper", "grow", [] { return Args{Num(4)}; }, "onResult i8"},
    {"upper case reaches lower", "Shrink", [] { return Args{Num(4)}; }, "onResult i2"},
    {"an underscore gets no retry", "_Under", [] { return Args{Num(4)}; }, kFailure},
    {"an ancestor's method", "inherited", [] { return Args{Num(1)}; }, "onResult i1001"},
    {"a hidden method is refused", "hiddenOne", [] { return Args{}; }, kFailure},
    {"a notxpcom method is refused", "notCallable", [] { return Args{}; }, kFailure},
    {"an unknown method", "nothing", [] { return Args{}; }, kFailure},
    {"a char in-parameter is refused", "charIn", [] { return Args{Text("a")}; }, kFailure},
    {"a wchar in-parameter is refused", "wcharIn", [] { return Args{Text("a")}; }, kFailure},
    {"a DOMString in-parameter is refused", "domIn", [] { return Args{Text("a")}; }, kFailure},
    {"an out IID on its own is refused", "iidOut", [] { return Args{}; }, kFailure},
    {"an attribute read", "counter", [] { return Args{}; }, "onResult i0"},
    {"a read-only attribute written fails", "last", [] { return Args{Num(1)}; },
     "onStatus " + std::to_string(uint32_t(NS_ERROR_INVALID_ARG))},
};

// All cases run against one probe in table order, so state carries over: the case reading
// "counter" expects 0, and a case that writes it must not come earlier. A mismatch does not stop
// the rest.
TEST_F(AMFServiceTest, CallsEachCase) {
  for (const CallCase& c : kCallCases) {
    EXPECT_EQ(c.expected, Call(c.method, c.args())) << c.name;
  }
}

TEST_F(AMFServiceTest, AttributeWrittenThenRead) {
  // One name serves both accessors, and the number of arguments decides: one argument writes, none
  // reads. The write has no out-parameter and so answers true.
  EXPECT_EQ("onResult true", Call("counter", {Num(9)}));
  EXPECT_EQ(9, mProbe->mCounter);
  EXPECT_EQ("onResult i9", Call("counter", {}));
}

TEST_F(AMFServiceTest, NonScriptableInterfaceIsPassedOver) {
  EXPECT_EQ("onResult true", Call("ping", {}));
  // One call reached the object exactly once, although two interfaces were offered.
  EXPECT_EQ(1, mProbe->mPings);
  // With the hidden interface alone there is nothing to move on to, so a method that the object
  // does implement cannot be reached.
  mProvider->mInterfaces = {NS_GET_IID(nsIAMFRemoteHidden)};
  EXPECT_EQ(kFailure, Call("ping", {}));
}

TEST_F(AMFServiceTest, ValueThatIsNoListFails) {
  // This goes through CallOne, because Call would wrap the null in a list and so make it a valid
  // body.
  EXPECT_EQ(kFailure, CallOne("svc.ping", Null()));
  nsCOMPtr<nsIAMFAny> foreign = NewAny();
  foreign->InitInterface(mProbe.get() ? static_cast<nsIAMFRemoteProbe*>(mProbe) : nullptr);
  // The any does hold an object, just not an array, so the error is that of the failed
  // QueryInterface and not the general one.
  EXPECT_EQ("onStatus " + std::to_string(uint32_t(NS_ERROR_NO_INTERFACE)),
            CallOne("svc.ping", foreign));
}

TEST_F(AMFServiceTest, LengthBeyondEntriesFailsBeforeAllocating) {
  nsCOMPtr<nsIAMFArray> list = do_CreateInstance(NS_AMFARRAY_CONTRACTID);
  list->AppendElement(Num(1));
  // The array now claims 4294967295 elements but has one. At eight bytes per double, trusting that
  // length would ask for about 32 GiB.
  list->SetLength(0xFFFFFFFF);
  nsCOMPtr<nsIAMFAny> value = NewAny();
  value->InitInterface(list);
  EXPECT_EQ(kFailure, Call("doubles", {value}));
}

TEST_F(AMFServiceTest, RequestWithoutBodiesHasNoResponse) {
  nsCOMPtr<nsIAMFObject> response;
  // An empty request is an error of Call itself, unlike a failing method, which gets a status
  // body.
  EXPECT_EQ(NS_ERROR_FAILURE, mService->Call(Request({}), mProvider, getter_AddRefs(response)));
  EXPECT_FALSE(response);
}

TEST_F(AMFServiceTest, TwoBodiesAnsweredInOrder) {
  nsCOMPtr<nsIAMFAny> first = List({});
  nsCOMPtr<nsIAMFAny> second = List({Num(3)});
  nsCOMPtr<nsIAMFObject> response;
  // The first target does not exist; its failure must neither stop the second body nor change the
  // order of the answers.
  ASSERT_EQ(NS_OK, mService->Call(Request({{"svc.missing", first}, {"svc.grow", second}}),
                                  mProvider, getter_AddRefs(response)));
  nsCOMPtr<nsIAMFArray> bodies;
  response->GetBodies(getter_AddRefs(bodies));
  uint32_t length = 0;
  bodies->GetLength(&length);
  // Asserted, not just expected, because the lines below use both records without a null check.
  ASSERT_EQ(2u, length);
  nsCOMPtr<nsIAMFArray> status = Record(bodies, 0);
  EXPECT_EQ("/1/onStatus", TextOf(Entry(status, "target")));
  EXPECT_EQ("null", TextOf(Entry(status, "response")));
  // The code is 2147500037, NS_ERROR_FAILURE, which AnyText shortens to five digits; the wire
  // check below covers all of it.
  EXPECT_EQ("{code:d2.1475e+09,description:\"\",details:\"\",level:\"User Error\",line:d-1}",
            AnyText(Entry(status, "value")));
  nsCOMPtr<nsIAMFArray> result = Record(bodies, 1);
  EXPECT_EQ("/2/onResult", TextOf(Entry(result, "target")));
  // The second body's argument was 3 and grow doubles it, as it turns 4 into 8 in the table.
  EXPECT_EQ("i6", AnyText(Entry(result, "value")));

  // Written with AMF0 values, the status's numbers are doubles on the wire.
  nsCOMPtr<nsIAMFSerializer> writer = do_CreateInstance(NS_AMFSERIALIZER_CONTRACTID);
  nsCString bytes;
  ASSERT_EQ(NS_OK, writer->SerializeToString(response, nsIAMFSerializer::ENCODING_AMF0, bytes));
  // Built with the length, because the packet contains zero bytes that would end a C string.
  std::string wire(bytes.get(), bytes.Length());
  // The two-byte key length 4, "line", the AMF0 number marker 00, and -1.0 as a big-endian double.
  EXPECT_NE(std::string::npos, wire.find(::Bytes("00 04 6C 69 6E 65 00 BF F0 00 00 00 00 00 00")));
  // The same layout for "code": 41 E0 00 08 00 A0 00 00 is the double 2147500037.
  EXPECT_NE(std::string::npos, wire.find(::Bytes("00 04 63 6F 64 65 00 41 E0 00 08 00 A0 00 00")));
}

TEST_F(AMFServiceTest, OneServiceUnderConcurrentFirstRequests) {
  mService = nullptr;
  // SetUp has already created the service, so the component model is ended and started again
  // through the base class. The fixture's own SetUp would fetch the service once more, and the
  // threads would no longer be the first to ask.
  ComponentModelTest::TearDown();
  ComponentModelTest::SetUp();
  std::atomic<int> ready{0};
  // Sized up front, so each thread writes a slot of its own and the vector never moves. The
  // pointers hold no reference and are only compared.
  std::vector<nsIAMFService*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Each thread waits until all eight have arrived, so that the first requests overlap as far
      // as possible.
      ++ready;
      while (ready.load() < 8) std::this_thread::yield();
      nsCOMPtr<nsIAMFService> service = do_GetService(NS_AMFSERVICE_CONTRACTID);
      seen[i] = service;
    });
  }
  // All threads must have ended before seen is read.
  for (auto& thread : threads) thread.join();
  mService = do_GetService(NS_AMFSERVICE_CONTRACTID);
  for (nsIAMFService* service : seen) EXPECT_EQ(mService.get(), service);
}

}  // namespace
