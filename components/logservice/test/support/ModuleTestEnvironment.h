// The component model as the module tests need it: started once per test
// program, with the logging module's descriptor (linked in) loaded and
// registered and the recording test appender registered beside it.
#ifndef LOGSERVICE_TEST_MODULETESTENVIRONMENT_H
#define LOGSERVICE_TEST_MODULETESTENVIRONMENT_H

#include <string>
#include <vector>

#include <log4cxx/helpers/onlyonceerrorhandler.h>

#include "module/nsLog4Module.h"

using vemto::logservice::kModule;

// Keeps every error an appender reports, instead of printing the first one.
class RecordingErrorHandler : public log4cxx::helpers::OnlyOnceErrorHandler {
 public:
  void error(const log4cxx::LogString& message) const override { mMessages.push_back(message); }
  const std::vector<std::string>& Messages() const { return mMessages; }

 private:
  mutable std::vector<std::string> mMessages;
};

// Stops the component model as the end of the program does and starts it
// again, for a test that leaves the module as no host would: its unload step
// run while the service manager still held the service, so that the module
// would make a second one.
void RestartComponentModel();

// Writes `xml` to a fresh temporary file and applies it with log4cxx's XML
// configurator, replacing the whole configuration.
void ApplyXmlConfiguration(const std::string& xml);

#endif
