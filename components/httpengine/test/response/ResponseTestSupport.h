// What the response tests share: a device-information service with a
// chosen host name, and readers of the bytes sent.
#ifndef HTTPENGINE_TEST_RESPONSETESTSUPPORT_H
#define HTTPENGINE_TEST_RESPONSETESTSUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "mozilla/RefPtr.h"
#include "nsIOutputStream.h"
#include "response/nsHttpdResponse.h"

// The platform name and host name the fake device reports.
inline constexpr char kPlatformName[] = "vemto-linux";
inline constexpr char kHostName[] = "a&b";

class ResponseTest : public ComponentModelTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void SetPref(const char* name, const char* value);

  RefPtr<MemorySink> mSink;
  RefPtr<nsHttpdResponse> mResponse;
};

struct SentResponse {
  std::vector<std::string> head;  // lines, without the Date line
  std::string dateLine;
  std::string body;            // as on the wire, chunk framing removed
  std::vector<size_t> chunks;  // data chunk sizes, when chunked
  bool chunked = false;
  bool wellFormed = false;
};

SentResponse ParseResponse(const std::string& bytes);
// The gzip data inflated by Python's zlib (a peer that is not ours).
std::string InflateWithPython(const std::string& gzip);

#endif
