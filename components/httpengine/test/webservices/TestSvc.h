// The test service behind nsITestSvc: keeps what each call received, in
// public fields the tests read, and answers with values the tests set.
#ifndef HTTPENGINE_TEST_WEBSERVICES_TESTSVC_H
#define HTTPENGINE_TEST_WEBSERVICES_TESTSVC_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIPropertyBag.h"
#include "nsITestSvc.h"
#include "nsIVariant.h"
#include "nsThreadUtils.h"

class TestSvc final : public nsITestSvc {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSITESTSVC

  TestSvc() = default;

  // The last method called (its IDL name; accessors as "counter/get").
  // Written under a lock: calls may come from several threads at once.
  std::string called;
  // How many calls SetCalled has seen (what the "calls" attribute answers).
  std::atomic<uint32_t> calls{0};
  // Whether the last call ran on the main thread.
  bool calledOnMainThread = false;
  void SetCalled(const char* aName) {
    ++calls;
    std::lock_guard<std::mutex> guard(mLock);
    called = aName;
    calledOnMainThread = NS_IsMainThread();
  }

  // The numbers of takeNumbers and giveNumbers, in their order.
  struct Numbers {
    int16_t i16 = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    bool b = false;
  };

  // What in-parameters carried.
  Numbers in;
  std::string s, utf8, cs;
  std::u16string ws, as;
  nsIID iid{};
  nsCOMPtr<nsISupports> object;  // takeObject, takeTyped, takeBag, takeVariant
  uint32_t count = 0;            // the size argument of an array
  bool arrayWasNull = false;
  std::vector<int64_t> integers;  // every integer array, widened
  std::vector<uint64_t> unsignedIntegers;
  std::vector<double> reals;
  std::vector<bool> bools;
  std::vector<std::string> texts;  // null elements as "<null>"
  std::vector<nsCOMPtr<nsISupports>> objects;
  std::vector<int16_t> second;  // takePair's second array

  // What out-parameters answer.
  Numbers out;
  bool outTextNull = false;  // giveText and giveTexts leave null text
  std::string outText;
  std::u16string outWide;
  bool outIIDNull = false;
  nsIID outIID{};
  nsCOMPtr<nsISupports> outObject;  // giveObject, giveTyped, giveBag
  std::vector<int16_t> outShorts;
  std::vector<double> outDoubles;
  std::vector<std::string> outStrings;
  std::vector<nsCOMPtr<nsITestSvc>> outObjects;  // null elements allowed
  int32_t counter = 0;
  std::u16string label = u"test";

 private:
  ~TestSvc() = default;
  std::mutex mLock;
};

#endif
