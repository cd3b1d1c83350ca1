// A started component model over a temporary profile and run tree whose
// default preferences are the server's own, optionally with NSS opened on
// the profile's database.
#ifndef WEBSERVER_TEST_PROFILEFIXTURE_H
#define WEBSERVER_TEST_PROFILEFIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "vemto/TemporaryProfile.h"

class ProfileFixture : public ::testing::Test {
 protected:
  explicit ProfileFixture(bool withNSS = false) : mWithNSS(withNSS) {}
  void SetUp() override;
  void TearDown() override;
  // Loads the run tree's logging service, and no other module, for a test
  // that reads what the server logs; skips the test where it is not built.
  // The caller returns when IsSkipped() or HasFatalFailure().
  void LoadLoggingServiceAlone();

  std::string mTemp;
  std::string mProfile;
  nsCOMPtr<nsIPrefBranch> mPrefs;  // the host's preference root

 private:
  bool mWithNSS;
  vemto::test::TemporaryProfile mTemporaryProfile;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& text);

#endif
