// What a call-target provider uses of its request: the session identifier,
// the session (none until the request has one) and whether the provider
// created that session, so that the answer sends its cookie.
#ifndef HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESREQUEST_H
#define HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESREQUEST_H

#include <mutex>

#include "nsCOMPtr.h"
#include "nsIWebserverSession.h"
#include "nsString.h"

struct nsHttpdWebservicesRequest {
  // Held while the session is read or replaced: script calls may reach the
  // same provider from other threads.
  std::mutex mLock;
  nsCString mSessionId;
  nsCOMPtr<nsIWebserverSession> mSession;
  bool mNewSession = false;

  nsCOMPtr<nsIWebserverSession> Session() {
    std::lock_guard<std::mutex> guard(mLock);
    return mSession;
  }
};

#endif
