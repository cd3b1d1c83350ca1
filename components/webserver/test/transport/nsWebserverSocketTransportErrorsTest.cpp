#include <gtest/gtest.h>
#include <prerror.h>

#include "SocketTestSupport.h"
#include "prtime.h"
#include "transport/nsWebserverSocketTransport.h"
#include "vemto/Clock.h"
#include "vemto/LogCapture.h"
#include "vemto/TestMainLoop.h"

namespace {

struct Case {
  const char* name;
  PRErrorCode code;
  nsresult expected;
};

const Case kCases[] = {
    {"would block", PR_WOULD_BLOCK_ERROR, NS_BASE_STREAM_WOULD_BLOCK},
    {"reset", PR_CONNECT_RESET_ERROR, NS_ERROR_NET_RESET},
    {"aborted", PR_CONNECT_ABORTED_ERROR, NS_ERROR_NET_RESET},
    {"end of file", PR_END_OF_FILE_ERROR, NS_ERROR_NET_INTERRUPT},
    {"refused", PR_CONNECT_REFUSED_ERROR, NS_ERROR_CONNECTION_REFUSED},
    {"network unreachable", PR_NETWORK_UNREACHABLE_ERROR, NS_ERROR_CONNECTION_REFUSED},
    {"host unreachable", PR_HOST_UNREACHABLE_ERROR, NS_ERROR_CONNECTION_REFUSED},
    {"address not available", PR_ADDRESS_NOT_AVAILABLE_ERROR, NS_ERROR_CONNECTION_REFUSED},
    {"address not supported", PR_ADDRESS_NOT_SUPPORTED_ERROR, NS_ERROR_CONNECTION_REFUSED},
    {"no access", PR_NO_ACCESS_RIGHTS_ERROR, NS_ERROR_CONNECTION_REFUSED},
    {"io timeout", PR_IO_TIMEOUT_ERROR, NS_ERROR_NET_TIMEOUT},
    {"connect timeout", PR_CONNECT_TIMEOUT_ERROR, NS_ERROR_NET_TIMEOUT},
    {"other NSPR error", PR_BAD_DESCRIPTOR_ERROR, NS_ERROR_FAILURE},
    {"unknown code", 12345, NS_ERROR_FAILURE},
    // NSS codes keep their number inside the security module's range.
    {"first SEC code", -8192, 0x805A2000u},
    {"last SEC code", -7193, 0x805A1C19u},
    {"first SSL code", -12288, 0x805A3000u},
    {"last SSL code", -11289, 0x805A2C19u},
    {"below the SEC range", -8193, NS_ERROR_FAILURE},
    {"above the SEC range", -7192, NS_ERROR_FAILURE},
    {"above the SSL range", -11288, NS_ERROR_FAILURE},
};

}  // namespace

TEST(WebserverSocketTransportErrors, MapsNSPRAndNSSCodes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, vemto::webserver::ErrorAccordingToNSPR(c.code));
  }
}

// Any client can end its connections in failures at will (a reset, a
// request or TLS handshake left half-way): they are told as a count, in one
// line a minute at most, and a read that would block is no failure.
class WebserverSocketTransportFailures : public sockettest::ComponentModelTest {
 protected:
  void SetUp() override {
    sockettest::ComponentModelTest::SetUp();
    // The count is the process's, and a line is due only a minute after the
    // last one: every test (and every run of one) starts an hour past the
    // start of any test before it, whichever ran first.
    static int64_t sStart = PR_Now();
    sStart += int64_t(3600) * PR_USEC_PER_SEC;
    vemto::clock::UseVirtualTime(sStart);
  }
  void TearDown() override {
    vemto::clock::UseRealTime();
    sockettest::ComponentModelTest::TearDown();
  }

  // The lines the transport's logger told.
  static size_t TransportLines(const vemto::testing::LogCapture& aLog) {
    size_t told = 0;
    for (const vemto::testing::CapturedMessage& message : aLog.Messages())
      told += message.logger == "webserver.transport";
    return told;
  }
};

TEST_F(WebserverSocketTransportFailures, AreCountedInOneLineAMinute) {
  vemto::testing::LogCapture log;
  const auto lines = [&] { return TransportLines(log); };
  EXPECT_EQ(NS_ERROR_NET_INTERRUPT, vemto::webserver::ErrorAccordingToNSPR(PR_END_OF_FILE_ERROR));
  const size_t first = lines();
  EXPECT_EQ(1u, first);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(NS_ERROR_NET_INTERRUPT, vemto::webserver::ErrorAccordingToNSPR(PR_END_OF_FILE_ERROR));
    EXPECT_EQ(NS_BASE_STREAM_WOULD_BLOCK,
              vemto::webserver::ErrorAccordingToNSPR(PR_WOULD_BLOCK_ERROR));
  }
  vemto::clock::Advance(59999);
  vemto::webserver::ErrorAccordingToNSPR(PR_CONNECT_RESET_ERROR);
  EXPECT_EQ(first, lines());
  vemto::clock::Advance(1);
  vemto::webserver::ErrorAccordingToNSPR(PR_CONNECT_RESET_ERROR);
  EXPECT_EQ(1u, log.Count("webserver.transport",
                          "102 connection failures (the last NS_ERROR_NET_RESET)"));
  EXPECT_EQ(first + 1, lines());
}

// A burst of failures that nothing follows is still told: when the minute
// of the last line ends, on the main thread, without a later event.
TEST_F(WebserverSocketTransportFailures, ABurstThatNothingFollowsIsToldAtTheMinutesEnd) {
  vemto::testing::LogCapture log;
  const auto lines = [&] { return TransportLines(log); };
  vemto::webserver::ErrorAccordingToNSPR(PR_END_OF_FILE_ERROR);  // told at once
  const size_t first = lines();
  ASSERT_EQ(1u, first);
  for (int i = 0; i < 3; ++i) vemto::webserver::ErrorAccordingToNSPR(PR_CONNECT_RESET_ERROR);
  vemto::clock::Advance(59999);
  ASSERT_TRUE(vemto::test::DrainEvents());
  EXPECT_EQ(first, lines());
  vemto::clock::Advance(1);
  ASSERT_TRUE(vemto::test::DrainEvents());
  EXPECT_EQ(
      1u, log.Count("webserver.transport", "3 connection failures (the last NS_ERROR_NET_RESET)"));
  EXPECT_EQ(first + 1, lines());
  // Nothing more is held: another minute tells nothing.
  vemto::clock::Advance(60000);
  ASSERT_TRUE(vemto::test::DrainEvents());
  EXPECT_EQ(first + 1, lines());
}
