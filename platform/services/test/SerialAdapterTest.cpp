// The serial adapter over a real pseudo-terminal: the test holds the master
// side, the adapter's state file names the slave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIArray.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsISupportsImpl.h"
#include "nsISystemAdapterSerial.h"
#include "nsISystemAdapterSerialListener.h"
#include "nsISystemManager.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/DeviceStandInsTesting.h"
#include "vemto/TemporaryProfile.h"
#include "vemto/TestMainLoop.h"

namespace {

// Puts one serial adapter over the slave end of a fresh pseudo-terminal and leaves it unopened, so
// a test chooses mode, settings and listeners first and then opens it. Send writes on the master,
// which the adapter sees as incoming data; what the adapter writes is read back from the master.
// SetUp has to write the state file before it asks the system manager for the adapter, and
// TearDown undoes things in the reverse order.
class SerialAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("serial"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    char name[256] = {};
    // No terminal settings are passed, so the pair starts with the system's defaults and the
    // adapter itself must set up what the tests expect. The call fills name with the slave's path,
    // which goes into the state file below.
    ASSERT_EQ(0, openpty(&mMaster, &mSlave, name, nullptr, nullptr));
    std::string path = vemto::DeviceStandInFile("serial");
    ASSERT_EQ(0, system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the manager is asked. The first entry names a device that does not exist; it shows
    // that the lookup by name below picks one of two and that the list then has length 1.
    std::ofstream(path) << nlohmann::json{{"adapters",
                                           {{{"name", "other"}, {"device", "/nonexistent"}},
                                            {{"name", "board-to-board_1"}, {"device", name}}}}}
                               .dump();
    nsCOMPtr<nsISystemManager> manager = do_GetService(NS_SYSTEMMANAGER_CONTRACTID);
    ASSERT_TRUE(manager);
    nsCOMPtr<nsIArray> list;
    ASSERT_EQ(NS_OK, manager->GetAdaptersByIIdAndNames(NS_GET_IID(nsISystemAdapterSerial), ""_ns,
                                                       "board-to-board_1"_ns, ""_ns,
                                                       getter_AddRefs(list)));
    uint32_t length = 0;
    list->GetLength(&length);
    ASSERT_EQ(1u, length);
    ASSERT_EQ(NS_OK,
              list->QueryElementAt(0, NS_GET_IID(nsISystemAdapterSerial), getter_AddRefs(mSerial)));
  }
  // Runs even when SetUp stopped at a failed assertion, hence the null check here and the -1 tests
  // on the descriptors. The adapter is closed and released while the core still runs, and the
  // terminal pair is closed last so that it outlives the adapter's use of it.
  void TearDown() override {
    if (mSerial) mSerial->Close();
    mSerial = nullptr;
    vemto::core::Shutdown();
    if (mSlave >= 0) close(mSlave);
    if (mMaster >= 0) close(mMaster);
  }

  // A short write counts as a failure. The assertion leaves only this helper, so the calling test
  // goes on and fails later at its own wait.
  void Send(const std::string& bytes) {
    ASSERT_EQ(ssize_t(bytes.size()), write(mMaster, bytes.data(), bytes.size()));
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; on failure the
  // count stays whatever the call left, 0 if untouched.
  uint64_t Available(nsIInputStream* input) {
    uint64_t count = 0;
    EXPECT_EQ(NS_OK, input->Available(&count));
    return count;
  }
  // Waits (bounded) until the adapter's side holds `count` bytes.
  bool WaitForBytes(nsIInputStream* input, uint64_t count) {
    return vemto::test::RunMainLoopUntil([&] { return Available(input) >= count; }, 5000);
  }

  vemto::test::TemporaryProfile mProfile;
  int mMaster = -1;
  int mSlave = -1;
  nsCOMPtr<nsISystemAdapterSerial> mSerial;
};

TEST_F(SerialAdapterTest, SynchronousBytesBothWaysWithoutReadAhead) {
  ASSERT_EQ(NS_OK, mSerial->SetMode(nsISystemAdapterSerial::MODE_SYNCHRONOUS));
  ASSERT_EQ(NS_OK, mSerial->Open());
  nsCOMPtr<nsIInputStream> input;
  nsCOMPtr<nsIOutputStream> output;
  ASSERT_EQ(NS_OK, mSerial->GetInputStream(getter_AddRefs(input)));
  ASSERT_EQ(NS_OK, mSerial->GetOutputStream(getter_AddRefs(output)));
  // Starts as true so that the false below must have come from the call.
  bool cts = true;
  EXPECT_EQ(NS_OK, mSerial->GetCTS(&cts));
  EXPECT_FALSE(cts);

  // The explicit length keeps the embedded zero: 11 characters are spelled out and the twelfth is
  // the literal's own terminator. With output processing on, the terminal would turn \n into \r\n
  // and the comparison below would fail.
  std::string outgoing("AT\r\n\0\xff\x80 end", 12);
  uint32_t written = 0;
  ASSERT_EQ(NS_OK, output->Write(outgoing.data(), outgoing.size(), &written));
  EXPECT_EQ(outgoing.size(), written);
  std::string received(outgoing.size(), '\0');
  size_t got = 0;
  // One read may return part of the data, so the pieces are gathered until 12 bytes are in. The
  // master is a blocking descriptor: bytes that never arrive would hang here, not fail.
  while (got < received.size()) {
    ssize_t n = read(mMaster, received.data() + got, received.size() - got);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(outgoing, received);

  char buffer[64];
  uint32_t read = 0;
  EXPECT_EQ(NS_ERROR_INVALID_ARG, input->Read(buffer, 0, &read));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, output->Write(buffer, 0, &written));
  // Nothing has been sent yet, so an open but empty input answers "would block" and not end of
  // stream.
  EXPECT_EQ(NS_BASE_STREAM_WOULD_BLOCK, input->Read(buffer, sizeof buffer, &read));

  Send("first line\nsecond");
  // 11 bytes of "first line\n" plus 6 of "second" make 17. The last 6 have no newline, so a
  // terminal still in line mode would not report them and the wait would time out.
  ASSERT_TRUE(WaitForBytes(input, 17));
  ASSERT_EQ(NS_OK, input->Read(buffer, 11, &read));
  EXPECT_EQ("first line\n", std::string(buffer, read));
  // The rest is still in the kernel: the descriptor shows it.
  int32_t fd = -1;
  ASSERT_EQ(NS_OK, mSerial->GetFileDescriptor(&fd));
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  // A zero timeout makes select a poll: it reports what is readable at this moment. Had the stream
  // read ahead, the kernel queue would be empty and the result 0.
  timeval now = {0, 0};
  ASSERT_EQ(1, select(fd + 1, &readable, nullptr, nullptr, &now));
  EXPECT_EQ(6u, Available(input));
  // The qualification is needed because the local variable read hides the system call from here
  // on.
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  EXPECT_EQ("second", std::string(buffer, n > 0 ? n : 0));
  int queued = -1;
  EXPECT_EQ(0, ioctl(fd, TIOCOUTQ, &queued));

  ASSERT_EQ(NS_OK, mSerial->Close());
  EXPECT_EQ(NS_OK, mSerial->Close()) << "closing a closed adapter succeeds";
  // The stream was obtained before the close and is still held; it must answer with an error, not
  // touch a descriptor that is gone.
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, input->Read(buffer, 1, &read));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, mSerial->GetFileDescriptor(&fd));
}

TEST_F(SerialAdapterTest, SettingsGivenWhileClosedApplyAtOpen) {
  struct Case {
    uint32_t baud, flow;
    speed_t speed;
  } cases[] = {{230400, 1, B230400}, {115200, 0, B115200}};
  for (const auto& c : cases) {
    ASSERT_EQ(NS_OK, mSerial->SetSettings(3, c.baud, 8, 0, 0, c.flow));
    ASSERT_EQ(NS_OK, mSerial->Open());
    int32_t fd = -1;
    ASSERT_EQ(NS_OK, mSerial->GetFileDescriptor(&fd));
    termios settings{};
    ASSERT_EQ(0, tcgetattr(fd, &settings));
    EXPECT_EQ(c.speed, cfgetospeed(&settings)) << c.baud;
    EXPECT_EQ(c.flow ? CRTSCTS : 0u, settings.c_cflag & CRTSCTS) << c.baud;
    ASSERT_EQ(NS_OK, mSerial->Close());
  }
  // Each row departs in one value from 3, 115200, 8, 0, 0, 0, which the loop above had accepted,
  // so each refusal can be put down to that value.
  const uint32_t bad[][6] = {{3, 9600, 8, 0, 0, 0},   {3, 115200, 7, 0, 0, 0},
                             {2, 115200, 8, 0, 0, 0}, {3, 115200, 8, 1, 0, 0},
                             {3, 115200, 8, 0, 1, 0}, {3, 115200, 8, 0, 0, 2}};
  for (const auto& b : bad)
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mSerial->SetSettings(b[0], b[1], b[2], b[3], b[4], b[5]));
}

// Reads one line per pass (or nothing), on the main thread, and may close
// and open the adapter again inside the pass.
class LineListener final : public nsISystemAdapterSerialListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnCTSChanged(bool) override { return NS_OK; }
  NS_IMETHOD OnDSRChanged(bool) override { return NS_OK; }
  NS_IMETHOD OnRINGChanged(bool) override { return NS_OK; }
  NS_IMETHOD OnDCDChanged(bool) override { return NS_OK; }
  // Takes bytes up to and including the first newline and leaves the rest in the stream, which is
  // what makes the adapter come again.
  NS_IMETHOD OnDataAvailable(nsIInputStream* aInput) override {
    EXPECT_TRUE(NS_IsMainThread());
    EXPECT_FALSE(inside) << "passes never nest";
    inside = true;
    ++passes;
    if (reopen) {
      // Cleared before the close and open, so the adapter is reopened once and later passes read
      // normally.
      reopen = false;
      EXPECT_EQ(NS_OK, serial->Close());
      EXPECT_EQ(NS_OK, serial->Open());
      serial->GetInputStream(getter_AddRefs(current));
      // The stream passed in belongs to the closed session and would answer "closed", so reading
      // moves to the new one.
      aInput = current;
    }
    if (readLines) {
      std::string line;
      char c;
      uint32_t n = 0;
      // One byte at a time, so nothing past the newline is consumed. The loop also ends when a
      // read fails or gives 0 bytes; whatever was gathered, even an empty string, is still
      // recorded as a line.
      while (NS_SUCCEEDED(aInput->Read(&c, 1, &n)) && n == 1) {
        line += c;
        if (c == '\n') break;
      }
      lines.push_back(line);
    }
    inside = false;
    return NS_OK;
  }

  nsCOMPtr<nsISystemAdapterSerial> serial;
  // Holds the reopened stream while aInput, a plain pointer, refers to it.
  nsCOMPtr<nsIInputStream> current;
  bool readLines = true;
  bool reopen = false;
  bool inside = false;
  int passes = 0;
  std::vector<std::string> lines;

 private:
  ~LineListener() = default;
};
NS_IMPL_ISUPPORTS(LineListener, nsISystemAdapterSerialListener)

TEST_F(SerialAdapterTest, AsynchronousListenerComesAgainWhileBytesRemain) {
  RefPtr<LineListener> listener = new LineListener();
  ASSERT_EQ(NS_OK, mSerial->AddListener(listener));
  ASSERT_EQ(NS_OK, mSerial->AddListener(listener));  // still one registration
  ASSERT_EQ(NS_OK, mSerial->SetMode(nsISystemAdapterSerial::MODE_ASYNCHRONOUS));
  ASSERT_EQ(NS_OK, mSerial->Open());
  // Both lines arrive in one write. The first pass takes "one\n", and the second must come for the
  // 4 bytes left over, without new data from the master.
  Send("one\ntwo\n");
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return listener->lines.size() >= 2; }, 5000));
  EXPECT_EQ((std::vector<std::string>{"one\n", "two\n"}), listener->lines);
  EXPECT_EQ(2, listener->passes);

  // A listener that takes nothing is told again, paced, not in a loop.
  listener->readLines = false;
  listener->passes = 0;
  Send("unread");
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return listener->passes >= 3; }, 5000));
  int before = listener->passes;
  // The pacing is a rate: counted over a stretch of real time.
  vemto::test::RunMainLoopUntil([] { return false; }, 300);
  EXPECT_LE(listener->passes - before, 20) << "a spinning adapter would pass thousands of times";

  ASSERT_EQ(NS_OK, mSerial->RemoveListener(listener));
  EXPECT_EQ(NS_OK, mSerial->RemoveListener(listener)) << "removing an absent listener succeeds";
}

TEST_F(SerialAdapterTest, ListenerMayCloseAndOpenTheAdapterInsideItsPass) {
  RefPtr<LineListener> listener = new LineListener();
  listener->serial = mSerial;
  listener->reopen = true;
  ASSERT_EQ(NS_OK, mSerial->SetMode(nsISystemAdapterSerial::MODE_ASYNCHRONOUS));
  ASSERT_EQ(NS_OK, mSerial->AddListener(listener));
  ASSERT_EQ(NS_OK, mSerial->Open());
  Send("x");
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return listener->passes >= 1; }, 5000));
  Send("after\n");
  // Looks at the last line alone, so it does not matter whether "x" was still readable after the
  // reopen or the first pass recorded an empty line.
  ASSERT_TRUE(vemto::test::RunMainLoopUntil(
      [&] { return !listener->lines.empty() && listener->lines.back() == "after\n"; }, 5000));
  // Gives up the listener's strong reference to the adapter before the fixture closes and releases
  // it.
  listener->serial = nullptr;
  mSerial->RemoveListener(listener);
}

}  // namespace
