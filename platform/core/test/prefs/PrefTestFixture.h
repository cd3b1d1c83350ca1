// A started component model over a temporary profile and run tree, with a
// few default preferences, for tests of the preference services.
#ifndef VEMTO_PREFTESTFIXTURE_H
#define VEMTO_PREFTESTFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "vemto/TemporaryProfile.h"

class PrefTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Shuts the component model down and starts it again, so that the files
  // are read afresh.
  void Restart();

  void WriteDefaults(const std::string& fileName, const std::string& text);
  void WriteUserPrefs(const std::string& text);
  std::string PrefsPath() const { return mProfile + "/prefs.js"; }

  nsCOMPtr<nsIPrefService> mService;
  nsCOMPtr<nsIPrefBranch> mRoot;
  std::string mProfile;
  std::string mRunTree;

 private:
  void Start();
  vemto::test::TemporaryProfile mTemporaryProfile;
};

// Reads a whole file; empty when it is missing.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// The names of a child list, freed as callers must.
std::vector<std::string> ChildList(nsIPrefBranch* branch, const char* startingAt);

// A string preference, freed as callers must; "<error>" when the read fails.
std::string CharPref(nsIPrefBranch* branch, const char* name);

#endif
