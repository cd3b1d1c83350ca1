// Watches the preferences of one protocol provider (its name, a point and
// port, local-only, enabled, multicast-addrs) and opens, closes and reopens
// the provider's listener through the server: always after a delay, and
// never twice at the same time.
#ifndef NSWEBSERVERCATEGORYHELPER_H
#define NSWEBSERVERCATEGORYHELPER_H

#include <atomic>

#include "mozilla/RefPtr.h"
#include "nsIObserver.h"
#include "nsString.h"
#include "nsWeakReference.h"

class nsWebserver;

class nsWebserverCategoryHelper final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIOBSERVER

  // After a start, a preference change or a listener failure.
  static constexpr uint32_t kOpenDelayMs = 2000;
  // Between attempts while opening fails (port taken, provider missing).
  static constexpr uint32_t kRetryDelayMs = 10000;

  nsWebserverCategoryHelper(nsWebserver* aServer, const nsACString& aName,
                            const nsACString& aContractId, const nsACString& aMulticastAddrs,
                            bool aSsl, bool aUdp);

  // Watches the provider's preferences and schedules the first opening when
  // the provider is enabled and has a port. Main thread.
  nsresult Init();

  // Stops the provider and, while it is enabled, opens it again; retried
  // after kRetryDelayMs when the opening fails. Main thread.
  nsresult ManageService();

  // Schedules ManageService on the main thread after aDelayMs unless a call
  // is already scheduled (that one stands). Any thread.
  void ManageServiceLater(uint32_t aDelayMs);
  // After a start or a change of the listener's preferences: the listener
  // counts as its preferences open it until ManageService has run, then
  // schedules that after kOpenDelayMs.
  void ManageAfterChange();

  const nsCString& Name() const { return mName; }
  const nsCString& ContractId() const { return mContractId; }
  bool IsUdp() const { return mUdp; }

  // Logs why the listener is not open (`aWhy`, which names it, its address
  // and port) unless the last attempt failed the same way: a retry every
  // few seconds says nothing new. Main thread.
  void ReportFailure(const nsACString& aWhy);
  // The listener is open: its next failure is news again. Main thread.
  void ReportOpened() { mLastFailure.Truncate(); }

  // Removes whitespace and backspace characters from a multicast list.
  static void StripListWhitespace(nsACString& aList);

 private:
  ~nsWebserverCategoryHelper() = default;

  // The full preference name of one of the provider's keys.
  nsCString PrefName(const char* aKey) const;
  // A port preference below 1 leaves the listener closed (or as it is).
  void ReportNoPort(int32_t aPort);

  const RefPtr<nsWebserver> mServer;
  const nsCString mName;
  const nsCString mContractId;
  // The fields below are read and written on the main thread only.
  nsCString mMulticastAddrs;
  bool mEnabled = false;
  uint16_t mPort = 0;
  const bool mSsl;
  bool mLocalOnly = false;
  const bool mUdp;
  nsCString mLastFailure;
  // Set from several threads (listener failures arrive on pool threads).
  std::atomic<bool> mPending{false};
};

#endif
