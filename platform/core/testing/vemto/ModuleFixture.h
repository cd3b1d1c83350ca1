// For module tests: a fixture that loads one built module as the host does,
// on a fresh profile, before each test, and stops the component model and
// removes the profile after it; and the reading of a category entry.
#ifndef VEMTO_MODULEFIXTURE_H
#define VEMTO_MODULEFIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TemporaryProfile.h"

namespace vemto::test {

class ModuleFixture : public ::testing::Test {
 protected:
  ModuleFixture(std::string aProfilePrefix, const char* aModulePath)
      : mProfilePrefix(std::move(aProfilePrefix)), mModulePath(aModulePath) {}

  void SetUp() override {
    ASSERT_TRUE(mProfile.Create(mProfilePrefix));
    ASSERT_EQ("", mProfile.StartWithModules({mModulePath}));
  }
  void TearDown() override {
    core::Shutdown();
    mProfile.Remove();
  }

  TemporaryProfile mProfile;

 private:
  const std::string mProfilePrefix;
  const char* const mModulePath;
};

// The value of an entry of a category, as the host reads it; empty when
// there is no such entry (or no category manager).
inline std::string CategoryEntry(const char* aCategory, const char* aEntry) {
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  char* value = nullptr;
  if (!categories || NS_FAILED(categories->GetCategoryEntry(aCategory, aEntry, &value)) || !value)
    return {};
  std::string text(value);
  free(value);
  return text;
}

}  // namespace vemto::test

#endif
