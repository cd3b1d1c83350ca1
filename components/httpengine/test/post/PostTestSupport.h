// What the POST tests share: a request record made from a request head and
// body whose response goes to memory, and the response as sent.
#ifndef HTTPENGINE_TEST_POST_POSTTESTSUPPORT_H
#define HTTPENGINE_TEST_POST_POSTTESTSUPPORT_H

#include <string>

#include "HttpTestSupport.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "record/nsHttpdMethodProviderData.h"

struct PostRequest {
  RefPtr<nsHttpdMethodProviderData> record;
  RefPtr<MemorySink> sink;
  nsCOMPtr<nsIInputStream> body;

  // `head` without its closing blank line.
  PostRequest(const std::string& head, const std::string& body);
  // Sends the response; what follows the head.
  std::string SentBody();
  // The status line and headers as sent.
  std::string SentHead() const { return mHead; }

 private:
  std::string mHead;
};

#endif
