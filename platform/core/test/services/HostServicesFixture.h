// The component model started over a temporary profile, run tree and device
// root, for tests of the host and platform services.
#ifndef VEMTO_HOSTSERVICESFIXTURE_H
#define VEMTO_HOSTSERVICESFIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "vemto/TemporaryProfile.h"

class HostServicesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string mTemp;
  std::string mProfile;
  std::string mRunTree;
  std::string mDeviceRoot;

 private:
  vemto::test::TemporaryProfile mTemporaryProfile;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
nsCOMPtr<nsIFile> LocalFile(const std::string& path);
std::string ReadStream(class nsIInputStream* stream);

#endif
