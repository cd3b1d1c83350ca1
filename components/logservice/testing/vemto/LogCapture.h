// A test hook: a stand-in for the logging service that keeps every message
// logged through it, so that a test can check what code under test logs.
//
//   vemto::testing::LogCapture capture;    // after the component model is up
//   ... code that logs through vemto::logservice ...
//   EXPECT_EQ(3u, capture.Count("debug", "'NS_ENSURE_SUCCESS(rv, rv) failed'"));
//
// Constructing it registers the stand-in under the logging service's
// contract ID in the current component model (replacing the real service);
// every level is enabled. Messages are kept until the capture is destroyed;
// loggers that outlive it log nothing. Any thread may log. Constructing and
// Clear also forget the repeats of failed checks counted so far, so the next
// failure of each check is recorded (a repeat within a second still is not).
#ifndef VEMTO_TESTING_LOGCAPTURE_H
#define VEMTO_TESTING_LOGCAPTURE_H

#include <functional>
#include <string>
#include <vector>

namespace vemto::testing {

struct CapturedMessage {
  std::string logger;
  std::string level;  // "DEBUG", "INFO", "WARN", "ERROR" or "FATAL"
  std::string text;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedMessage> Messages() const;
  // Messages of that logger with exactly that text.
  size_t Count(const std::string& logger, const std::string& text) const;
  void Clear();
  // Called with each message once it is kept, on the thread that logged it
  // and outside the capture's lock: a test acts at a point the code under
  // test logs (a folder made unreadable in the middle of a walk). Empty:
  // none; the capture's end drops it.
  void OnMessage(std::function<void(const CapturedMessage&)> aListener);
};

}  // namespace vemto::testing

#endif
