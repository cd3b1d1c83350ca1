/*
 * Gives the response tests a known environment and turns sent bytes back into values they can
 * compare. SetUp() registers a device service with fixed names and connects a new response to a
 * sink in memory. A test fills and sends that response, then ParseResponse() splits the bytes into
 * head lines, date and unchunked body, and InflateWithPython() unpacks a compressed one. Both
 * readers can report bad input through their result: `wellFormed` stays false, or a marker text
 * comes back.
 */
#include "ResponseTestSupport.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "nsIDeviceInformation.h"
#include "nsIPrefBranch.h"
#include "nsServiceManagerUtils.h"
#include "nsStreamUtils.h"
#include "vemto/ComponentRegistry.h"

namespace {

// The real service checks host names; this one reports any, so that the
// escaping of what it reports can be seen.
class FakeDevice final : public nsIDeviceInformation {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetHostName(nsACString& aName) override {
    aName.Assign(kHostName);
    return NS_OK;
  }
  NS_IMETHOD SetHostName(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPlatformName(nsACString& aName) override {
    aName.Assign(kPlatformName);
    return NS_OK;
  }
  NS_IMETHOD GetSerialNumber(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~FakeDevice() = default;
};

NS_IMPL_ISUPPORTS(FakeDevice, nsIDeviceInformation)

nsresult MakeFakeDevice(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  RefPtr<FakeDevice> device = new FakeDevice();
  // The query adds the caller's reference and the local one goes on return, so an unsupported
  // interface leaves no object behind.
  return device->QueryInterface(aIID, aResult);
}

}  // namespace

void ResponseTest::SetUp() {
  ComponentModelTest::SetUp();
  static const nsCID kDeviceCid = NS_DEVICEINFORMATION_CID;
  // Registered before the response exists, so that lookups by this contract ID reach the fake.
  ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(kDeviceCid, NS_DEVICEINFORMATION_CONTRACTID,
                                                    MakeFakeDevice));
  mSink = new MemorySink();
  mResponse = new nsHttpdResponse();
  ASSERT_EQ(NS_OK, mResponse->SetOutputStream(mSink));
}

void ResponseTest::TearDown() {
  // Releases the objects while the component model they were made under is still up.
  mResponse = nullptr;
  mSink = nullptr;
  ComponentModelTest::TearDown();
}

void ResponseTest::SetPref(const char* name, const char* value) {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1");
  ASSERT_TRUE(prefs);
  ASSERT_EQ(NS_OK, prefs->SetCharPref(name, value));
}

SentResponse ParseResponse(const std::string& bytes) {
  SentResponse sent;
  const size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos) return sent;
  // Keeps the line break of the last head line, so that all lines end alike.
  std::istringstream head(bytes.substr(0, headEnd + 2));
  for (std::string line; std::getline(head, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Date:", 0) == 0) {
      sent.dateLine = line;
    } else {
      sent.head.push_back(line);
      if (line == "Transfer-Encoding:chunked") sent.chunked = true;
    }
  }
  std::string rest = bytes.substr(headEnd + 4);
  if (!sent.chunked) {
    // Takes whatever is left; comparing it with Content-Length is up to the caller.
    sent.body = rest;
    sent.wellFormed = true;
    return sent;
  }
  // Chunks: size CRLF data, each later one preceded by the CRLF that closes
  // the one before; the last-chunk line and an empty line end the body.
  size_t at = 0;
  while (true) {
    if (!sent.chunks.empty()) {
      if (rest.compare(at, 2, "\r\n") != 0) return sent;
      at += 2;
    }
    const size_t eol = rest.find("\r\n", at);
    if (eol == std::string::npos) return sent;
    const size_t size = std::stoul(rest.substr(at, eol - at), nullptr, 16);
    at = eol + 2;
    if (size == 0) {
      // "3\r\nabc\r\n0\r\n\r\n" gives one chunk of 3, then size 0 with just the empty line left.
      // Surplus bytes make the answer malformed.
      sent.wellFormed = rest.substr(at) == "\r\n";
      return sent;
    }
    // Catches a chunk cut short and keeps `at` inside `rest` for the next comparison.
    if (at + size > rest.size()) return sent;
    sent.body.append(rest, at, size);
    sent.chunks.push_back(size);
    at += size;
  }
}

std::string InflateWithPython(const std::string& gzip) {
  // Test programs run side by side: the process id keeps the files apart.
  const std::string base = ::testing::TempDir() + "/response-body-" + std::to_string(getpid());
  const std::string in = base + ".gz", out = base;
  // The temporary stream closes at the end of the statement, so the data is written out before
  // Python opens the file.
  std::ofstream(in, std::ios::binary).write(gzip.data(), std::streamsize(gzip.size()));
  // 31 is 16 + 15: zlib then accepts gzip framing alone, with its largest window.
  const std::string command =
      "python3 -c 'import sys, zlib; open(sys.argv[2], \"wb\").write("
      "zlib.decompress(open(sys.argv[1], \"rb\").read(), 31))' " +
      in + " " + out;
  if (std::system(command.c_str()) != 0) return "<python could not inflate>";
  std::ifstream result(out, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
  std::remove(in.c_str());
  std::remove(out.c_str());
  return text;
}
