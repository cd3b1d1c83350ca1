// A started component model over a temporary profile and run tree, with the
// logging classes registered under their contracts, and a log4cxx appender
// that records what reaches it.
#ifndef VEMTO_LOGSERVICEFIXTURE_H
#define VEMTO_LOGSERVICEFIXTURE_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/ndc.h>

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsILog4Service.h"
#include "vemto/TemporaryProfile.h"

// One event as an appender saw it.
struct RecordedEvent {
  std::string logger;
  std::string level;
  std::string message;
  std::string file;       // log4cxx's "?" when the event has no location
  std::string className;  // as log4cxx extracts them from the function text
  std::string function;
  int line = -1;
};

class RecordingAppender : public log4cxx::AppenderSkeleton {
 public:
  std::vector<RecordedEvent> Events();
  void Clear();

  void close() override {}
  bool requiresLayout() const override { return false; }

 protected:
  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool) override;

 private:
  std::mutex mEventsLock;
  std::vector<RecordedEvent> mEvents;
};

class LogServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The service through its contract (made on first request).
  nsCOMPtr<nsILog4Service> Service();
  nsCOMPtr<nsILog4Logger> Logger(const char* name);

  // A recorder on the log4cxx logger of that name; it stays for the test.
  std::shared_ptr<RecordingAppender> Record(const char* loggerName);

  void SetCharPref(const char* name, const std::string& value);

  std::string mTemp;
  std::string mProfile;
  std::string mRunTree;

 private:
  vemto::test::TemporaryProfile mTemporaryProfile;
  log4cxx::NDC::Stack* mSavedContext = nullptr;  // this thread's, as the test found it
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

#endif
