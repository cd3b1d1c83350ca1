/*
 * Builds a request record from text and captures its response in memory. The head goes through the
 * real header parser, while the body is attached as a separate stream with its length. After a
 * provider has worked on the record, SentBody sends the response and splits it into head and body,
 * so it must run before SentHead has anything to return.
 */
#include "PostTestSupport.h"

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "nsStreamUtils.h"
#include "parser/nsHttpdHeaderParser.h"
#include "response/nsHttpdResponse.h"

PostRequest::PostRequest(const std::string& aHead, const std::string& aBody)
    : record(new nsHttpdMethodProviderData(nullptr, false)), sink(new MemorySink()) {
  EXPECT_EQ(NS_OK, record->Response().SetOutputStream(sink));
  nsCOMPtr<nsIInputStream> source = new ScriptedSource(aHead + "\r\n\r\n");
  EXPECT_EQ(NS_OK, record->Parser().Parse(source, false)) << aHead;
  EXPECT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(body),
                                            nsDependentCString(aBody.data(), aBody.size())));
  record->mBody = body;
  record->mBodyLength = aBody.size();
}

std::string PostRequest::SentBody() {
  // Bytes already in the sink, such as an interim `100 Continue`, are skipped, so the split finds
  // the blank line of the final response and not an earlier one.
  const size_t start = sink->bytes.size();
  EXPECT_EQ(NS_OK, record->Response().SendResponse());
  const std::string sent = sink->bytes.substr(start);
  const size_t end = sent.find("\r\n\r\n");
  if (end == std::string::npos) return "";
  mHead = sent.substr(0, end);
  return sent.substr(end + 4);
}
