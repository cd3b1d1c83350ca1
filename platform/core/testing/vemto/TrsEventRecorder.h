// A page's event handler for tests: keeps every event it is handed, in
// arrival order, and answers each with the result it was made with.
#ifndef VEMTO_TRSEVENTRECORDER_H
#define VEMTO_TRSEVENTRECORDER_H

#include <vector>

#include "nsCOMPtr.h"
#include "nsITrsEventHandler.h"
#include "vemto/InlineISupports.h"

namespace vemto::test {

class TrsEventRecorder final : public nsITrsEventHandler {
  NS_DECL_THREADSAFE_ISUPPORTS_INLINE(TrsEventRecorder, nsITrsEventHandler)

 public:
  explicit TrsEventRecorder(nsresult aAnswer = NS_OK) : mAnswer(aAnswer) {}

  NS_IMETHOD HandleEvent(nsITrsEvent* aEvent) override {
    events.emplace_back(aEvent);
    return mAnswer;
  }

  std::vector<nsCOMPtr<nsITrsEvent>> events;

 private:
  ~TrsEventRecorder() = default;
  const nsresult mAnswer;
};

}  // namespace vemto::test

#endif
