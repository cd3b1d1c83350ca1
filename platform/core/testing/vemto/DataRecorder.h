// An observer for tests that keeps the data of every notification it is
// told, as UTF-8 in arrival order ("" for none); given a topic, it keeps
// only that topic's.
#ifndef VEMTO_DATARECORDER_H
#define VEMTO_DATARECORDER_H

#include <string>
#include <vector>

#include "nsIObserver.h"
#include "nsString.h"
#include "vemto/InlineISupports.h"

namespace vemto::test {

class DataRecorder final : public nsIObserver {
  NS_DECL_THREADSAFE_ISUPPORTS_INLINE(DataRecorder, nsIObserver)

 public:
  explicit DataRecorder(const char* aTopic = nullptr) : mTopic(aTopic ? aTopic : "") {}

  NS_IMETHOD Observe(nsISupports*, const char* aTopic, const char16_t* aData) override {
    if (!mTopic.empty() && mTopic != aTopic) return NS_OK;
    data.push_back(NS_ConvertUTF16toUTF8(aData ? aData : u"").get());
    return NS_OK;
  }

  std::vector<std::string> data;

 private:
  ~DataRecorder() = default;
  const std::string mTopic;
};

}  // namespace vemto::test

#endif
