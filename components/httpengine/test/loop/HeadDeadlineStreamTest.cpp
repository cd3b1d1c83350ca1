// The head deadline blames the client only for bytes it has not sent: a
// worker that comes to a connection late (a busy machine) still takes what
// the client sent in time.
#include <gtest/gtest.h>

#include <string>

#include "loop/nsHttpdHeadDeadlineStream.h"
#include "vemto/Clock.h"

namespace {

// A connection whose client has sent `pending` and then stays silent.
class SilentClientSocket final : public nsIWebserverInputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit SilentClientSocket(std::string pending) : mPending(std::move(pending)) {}

  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Available(uint64_t* count) override {
    *count = mPending.size();
    return NS_OK;
  }
  NS_IMETHOD Read(char* buffer, uint32_t count, uint32_t* read) override {
    *read = uint32_t(std::min<size_t>(count, mPending.size()));
    mPending.copy(buffer, *read);
    mPending.erase(0, *read);
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, uint32_t, uint32_t*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD IsNonBlocking(bool* nonBlocking) override {
    *nonBlocking = false;
    return NS_OK;
  }
  // A silent client: the wait ends at once, as if its whole time had passed.
  NS_IMETHOD WaitForInput(uint32_t seconds, bool* ready) override {
    *ready = !mPending.empty();
    if (!*ready) vemto::clock::Advance(int64_t(seconds) * 1000);
    return NS_OK;
  }
  NS_IMETHOD PutBack(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~SilentClientSocket() = default;
  std::string mPending;
};

NS_IMPL_ISUPPORTS(SilentClientSocket, nsIWebserverInputStream, nsIInputStream)

class HeadDeadlineStreamTest : public testing::Test {
 protected:
  void SetUp() override { vemto::clock::UseVirtualTime(1'000'000'000'000); }
  void TearDown() override { vemto::clock::UseRealTime(); }
};

TEST_F(HeadDeadlineStreamTest, BytesSentBeforeTheDeadlineAreTakenHoweverLateTheReaderComes) {
  auto stream = MakeRefPtr<nsHttpdHeadDeadlineStream>(new SilentClientSocket("GET / HTTP/1.1\r\n"));
  stream->StartHead(2, false);
  vemto::clock::Advance(5000);

  char buffer[64];
  uint32_t read = 0;
  ASSERT_EQ(NS_OK, stream->Read(buffer, sizeof buffer, &read));
  EXPECT_EQ("GET / HTTP/1.1\r\n", std::string(buffer, read));
  // The client owes the rest of its head and the deadline has passed.
  EXPECT_EQ(NS_ERROR_NET_TIMEOUT, stream->Read(buffer, sizeof buffer, &read));
}

TEST_F(HeadDeadlineStreamTest, ASilentClientTimesOutAtItsDeadline) {
  auto stream = MakeRefPtr<nsHttpdHeadDeadlineStream>(new SilentClientSocket(""));
  stream->StartHead(2, false);
  char buffer[64];
  uint32_t read = 0;
  EXPECT_EQ(NS_ERROR_NET_TIMEOUT, stream->Read(buffer, sizeof buffer, &read));
  EXPECT_EQ(0u, read);
}

}  // namespace
