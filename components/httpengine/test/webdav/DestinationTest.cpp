// The Destination of COPY and MOVE: the paths it may name and the servers
// it may not.
#include <gtest/gtest.h>

#include <string>

#include "EngineServicesFixture.h"
#include "nsString.h"
#include "webdav/Destination.h"

using vemto::httpengine::ParseDestination;

namespace {

// The path is resolved by the platform's URIs, so the services run.
using DestinationTest = EngineServicesTest;

struct DestinationCase {
  const char* header;
  const char* host;
  bool secure;
  uint16_t status;
  const char* path;  // when the status is 0
};

TEST_F(DestinationTest, PathsAndServers) {
  const DestinationCase cases[] = {
      {"/x", "h", false, 0, "/x"},
      {"http://h/x", "h", false, 0, "/x"},
      {"http://H:80/d/x", "h", false, 0, "/d/x"},
      {"https://h/x", "h:443", true, 0, "/x"},
      {"http://u@h:8080/x", "h:8080", false, 0, "/x"},
      {"http://[::1]:8080/x", "[::1]:8080", false, 0, "/x"},
      {"/d%20e/f?q#frag", "h", false, 0, "/d e/f"},
      {"/a/../../x", "h", false, 0, "/x"},
      {"/a//b/", "h", false, 0, "/a/b/"},
      // Without a Host the authority cannot be compared.
      {"http://other/x", "", false, 0, "/x"},
      {"http://other:81/x", "h", false, 502, nullptr},
      {"http://h:81/x", "h", false, 502, nullptr},
      {"https://h/x", "h", false, 502, nullptr},
      // The same host and port under the other scheme is another server.
      {"https://h:8080/x", "h:8080", false, 502, nullptr},
      {"http://h:8443/x", "h:8443", true, 502, nullptr},
      {"http://other/x", "", true, 502, nullptr},
      {"ftp://h/x", "h", false, 502, nullptr},
      {"", "h", false, 400, nullptr},
      {"x", "h", false, 400, nullptr},
      {"http://h", "h", false, 400, nullptr},
      {"http:///x", "h", false, 400, nullptr},
      {"http://h:port/x", "h", false, 400, nullptr},
      {"/a/%2e%2e/%2e%2e/x", "h", false, 400, nullptr},
      {"/a/%2E./x", "h", false, 400, nullptr},
      {"/a%00b", "h", false, 400, nullptr},
      {"http://h/a/%2e%2e/x", "h", false, 400, nullptr},
  };
  for (const DestinationCase& c : cases) {
    nsAutoString path;
    EXPECT_EQ(c.status, ParseDestination({c.header, c.host, c.secure}, path)) << c.header;
    EXPECT_EQ(std::string(c.path ? c.path : ""), NS_ConvertUTF16toUTF8(path).get()) << c.header;
  }
}

}  // namespace
