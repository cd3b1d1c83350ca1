// The server's record of one open TCP provider: ties the listening port to
// the provider that serves its connections and to the category helper that
// reopens it after a failure.
#ifndef NSWEBSERVERTCPDATA_H
#define NSWEBSERVERTCPDATA_H

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIWebserverProvider.h"
#include "nsString.h"
#include "server/nsWebserverCategoryHelper.h"
#include "transport/nsWebserverSocket.h"

struct nsWebserverTCPData {
  nsWebserverTCPData(nsWebserverCategoryHelper* aHelper, const nsACString& aName, bool aSsl,
                     nsIWebserverProvider* aProvider)
      : helper(aHelper), name(aName), ssl(aSsl), provider(aProvider) {}
  // Closes the listening socket, which joins its accept thread: never
  // destroyed while the server's monitor is held.
  ~nsWebserverTCPData() {
    if (socket) socket->Close();
  }
  nsWebserverTCPData(const nsWebserverTCPData&) = delete;
  nsWebserverTCPData& operator=(const nsWebserverTCPData&) = delete;

  RefPtr<nsWebserverCategoryHelper> helper;
  nsCString name;
  bool ssl;
  nsCOMPtr<nsIWebserverProvider> provider;
  RefPtr<nsWebserverSocket> socket;
};

#endif
