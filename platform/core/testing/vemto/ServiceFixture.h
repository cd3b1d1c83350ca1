// The fixture of a test of one service of the platform: the component model
// started before each test, with the service got by its contract as
// mService, and released and shut down after.
#ifndef VEMTO_SERVICEFIXTURE_H
#define VEMTO_SERVICEFIXTURE_H

#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"

namespace vemto::test {

template <class Interface, const char* kContractID>
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mService = do_GetService(kContractID);
    ASSERT_TRUE(mService);
  }
  void TearDown() override {
    mService = nullptr;
    vemto::core::Shutdown();
  }

  nsCOMPtr<Interface> mService;
};

}  // namespace vemto::test

#endif
