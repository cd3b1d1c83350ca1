// One NSPR thread-private index for each kind of per-thread value, taken the
// first time a manager of that kind starts and kept while the library is
// loaded. A process has a small fixed number of these indexes (shared with
// NSS and every other library) and NSPR never takes one back, so a manager
// that took a new one in each Init would use them up with every retry after
// a failed Init and every restart of the component model in one process.
//
//   namespace { constinit vemto::webserver::SharedThreadIndex gIndex(ReleaseValue); }
//   ... NS_ENSURE_TRUE(gIndex.Get(&mThreadIndex) == PR_SUCCESS, NS_ERROR_FAILURE);
#ifndef WEBSERVER_SHAREDTHREADINDEX_H
#define WEBSERVER_SHAREDTHREADINDEX_H

#include <prthread.h>

#include <mutex>

namespace vemto::webserver {

class SharedThreadIndex {
 public:
  // `aDestructor` drops a thread's value when the thread ends.
  explicit constexpr SharedThreadIndex(PRThreadPrivateDTOR aDestructor)
      : mDestructor(aDestructor) {}
  SharedThreadIndex(const SharedThreadIndex&) = delete;
  SharedThreadIndex& operator=(const SharedThreadIndex&) = delete;

  // The index, made on the first call; PR_FAILURE when NSPR had none left
  // then (and on every later call).
  PRStatus Get(PRUintn* aIndex) {
    std::call_once(mOnce, [this] { mStatus = PR_NewThreadPrivateIndex(&mIndex, mDestructor); });
    *aIndex = mIndex;
    return mStatus;
  }

 private:
  const PRThreadPrivateDTOR mDestructor;
  std::once_flag mOnce;
  PRStatus mStatus = PR_FAILURE;
  PRUintn mIndex = 0;
};

}  // namespace vemto::webserver

#endif
