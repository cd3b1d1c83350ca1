// The base of the events handed to page handlers: it keeps the event's
// type, target and status, answers nsITrsEvent with them and counts
// references atomically (an event is often made on one thread and handled
// on the main thread).
//
// An event with an interface of its own (one that extends nsITrsEvent)
// derives from this class and from that interface, forwards AddRef, Release
// and the three getters here (NS_FORWARD_NSITRSEVENT(nsTrsEventBase::)), and
// passes the IIDs it does not answer itself to nsTrsEventBase::QueryInterface,
// which answers nsITrsEvent and nsISupports.
#ifndef VEMTO_GLUE_NSTRSEVENTBASE_H
#define VEMTO_GLUE_NSTRSEVENTBASE_H

#include "nsCOMPtr.h"
#include "nsITrsEvent.h"
#include "nsString.h"

class nsTrsEventBase : public nsITrsEvent {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSITRSEVENT

  // aTarget may be null; the event holds a reference to it while it lives.
  nsTrsEventBase(const nsACString& aType, nsISupports* aTarget, nsresult aStatus);

 protected:
  virtual ~nsTrsEventBase();

 private:
  const nsCString mType;
  const nsCOMPtr<nsISupports> mTarget;
  const nsresult mStatus;
};

#endif
