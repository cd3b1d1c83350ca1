// A script provider written in C++ for the tests of the script path. The
// methods of the object it serves:
//   echo(x)              answers x during Invoke
//   failing(x)           answers x with NS_ERROR_INVALID_ARG (only the code
//                        counts)
//   silent()             never answers by itself; the observer is kept in
//                        `pending` so that a test can answer late
//   twice(x)             answers x twice; the second answer's code is kept
//   nested(target, ...)  calls `target` through the caller with the other
//                        arguments and the call's context, and answers with
//                        what that call answers
//   refusing()           Invoke fails with NS_ERROR_FILE_ACCESS_DENIED
#ifndef HTTPENGINE_TEST_TESTSCRIPTPROVIDER_H
#define HTTPENGINE_TEST_TESTSCRIPTPROVIDER_H

#include <atomic>
#include <mutex>

#include "nsCOMPtr.h"
#include "nsIWebserverJsProvider.h"

#define TEST_SCRIPTPROVIDER_CONTRACTID "@vemto/test/scriptprovider;1"
// {6c1f0b8e-2d4a-4f7e-9b35-0a8e7d6c5b41}
#define TEST_SCRIPTPROVIDER_CID                                                    \
  {                                                                                \
    0x6c1f0b8e, 0x2d4a, 0x4f7e, { 0x9b, 0x35, 0x0a, 0x8e, 0x7d, 0x6c, 0x5b, 0x41 } \
  }
// The object name the script provider serves.
#define TEST_SCRIPTPROVIDER_OBJECT "scriptSvc"

class TestScriptProvider final : public nsIWebserverJsProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERJSPROVIDER

  // Written on the main thread, where Invoke and the nested answers run.
  std::atomic<int> invocations{0};
  std::atomic<bool> invokedOffMainThread{false};
  std::atomic<bool> nestedAnsweredOffMainThread{false};
  std::atomic<uint32_t> secondAnswer{0};
  std::atomic<uint32_t> nestedRpcCode{0};

  // The observer of the last "silent" call (null once taken).
  nsCOMPtr<nsIWebserverJsProviderObserver> TakePending();

 private:
  ~TestScriptProvider() = default;

  std::mutex mLock;
  nsCOMPtr<nsIWebserverJsProviderObserver> mPending;
};

#endif
