/*
 * Ties the component model's start and stop to gtest through a global environment, and offers the
 * same two steps to a test that needs a restart halfway. Each start step is an ASSERT, so a failed
 * one skips the steps after it in that function.
 */
#include "ModuleTestEnvironment.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/xml/domconfigurator.h>

#include "RecordingComponent.h"
#include "vemto/ComponentRegistry.h"

namespace {

void StartComponentModel() {
  ASSERT_EQ(vemto::core::Startup(), NS_OK);
  ASSERT_EQ(kModule.loadProc(), NS_OK);
  ASSERT_EQ(vemto::core::RegisterModule(&kModule), NS_OK);
  ASSERT_EQ(RecordingComponent::Register(), NS_OK);
}

void StopComponentModel() {
  log4cxx::LogManager::resetConfiguration();
  RecordingComponent::Reset();
  vemto::core::ReleaseServices();
  // Unloading waits until ReleaseServices has run, so that the service manager has let go of the
  // module's service first.
  kModule.unloadProc();
  vemto::core::Shutdown();
}

class ModuleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { StartComponentModel(); }
  void TearDown() override { StopComponentModel(); }
};

const ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ModuleEnvironment());

}  // namespace

void RestartComponentModel() {
  StopComponentModel();
  StartComponentModel();
}

void ApplyXmlConfiguration(const std::string& xml) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array.
  char path[] = "/tmp/logservice-conf-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
  close(fd);
  log4cxx::LogManager::resetConfiguration();
  log4cxx::xml::DOMConfigurator::configure(std::string(path));
  unlink(path);
}
