// Tells the services of the category vemto.webserver.observers that the
// server started ("true") or stopped ("false"), in the order their entries
// declare. An entry's name is the contract ID of an observer, optionally
// preceded by "service," (then it is got as a service, else created); its
// value lists, comma-separated, the observers that must have finished first.
// An observer finishes when its Observe returns, or, when it called Defer on
// the callback it was given, when it calls Done.
#ifndef NSWEBSERVERSTARTNOTIFYSTACK_H
#define NSWEBSERVERSTARTNOTIFYSTACK_H

#include <atomic>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mozilla/Mutex.h"
#include "mozilla/RefPtr.h"
#include "nsIRunnable.h"
#include "nsIWebserverStartNotifyCallback.h"
#include "nsString.h"

class nsWebserverStartNotifyStack final : public nsIRunnable {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  // One pass: tells every observer whose predecessors have finished, until
  // no more are ready. Runs on the caller's thread first, later on the main
  // thread when a deferred observer finishes.
  NS_DECL_NSIRUNNABLE

  static constexpr const char* kCategory = "vemto.webserver.observers";
  static constexpr const char* kTopic = "vemto.webserver.observers";

  // `data` is what every observer receives with the topic.
  explicit nsWebserverStartNotifyStack(const nsAString& data);

  // Reads the category and runs the first pass.
  nsresult Start();

  // A deferring observer has finished (any thread).
  void ObserverDone(const std::string& name);

 private:
  struct PendingObserver {
    std::string name;  // the contract ID, without "service,"
    bool isService;
  };

  ~nsWebserverStartNotifyStack() = default;
  // Moves the observers whose predecessors are all done out of the pending
  // list, in registration order. Called with mLock held.
  std::vector<PendingObserver> TakeReadyLocked();
  void Tell(const PendingObserver& observer);
  void MarkDone(const std::string& name);

  const nsString mData;
  mozilla::Mutex mLock;
  // Everything below is guarded by mLock.
  int mRunningPasses = 0;  // a pass told from inside an observer nests
  std::vector<PendingObserver> mPending;
  std::unordered_set<std::string> mDone;
  std::unordered_map<std::string, std::vector<std::string>> mOrder;
  std::unordered_set<std::string> mWaitedFor;
};

// What an observer gets as the subject of Observe.
class nsWebserverStartNotifyCallback final : public nsIWebserverStartNotifyCallback {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERSTARTNOTIFYCALLBACK

  nsWebserverStartNotifyCallback(nsWebserverStartNotifyStack* stack, const std::string& name)
      : mStack(stack), mName(name) {}

  bool IsDeferred() const { return mDeferred; }

 private:
  ~nsWebserverStartNotifyCallback() = default;

  const RefPtr<nsWebserverStartNotifyStack> mStack;
  const std::string mName;
  std::atomic<bool> mDeferred{false};
};

#endif
