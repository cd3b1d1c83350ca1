// A started component model over a temporary profile, device root and run
// tree (with the server's default preferences) into which libnetserver.so
// is loaded as the host loads it. The library stays mapped from the first
// test to the end of the program (vemto/KeepModuleMapped.h).
#ifndef WEBSERVER_TEST_NETSERVERMODULEFIXTURE_H
#define WEBSERVER_TEST_NETSERVERMODULEFIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "vemto/TemporaryProfile.h"

class NetserverModuleFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Switches the process type the module sees (the player is 0).
  void SetProcessType(int aType);

  std::string mTemp;
  nsCOMPtr<nsIPrefBranch> mPrefs;  // the host's preference root

 private:
  vemto::test::TemporaryProfile mTemporaryProfile;
};

#endif
