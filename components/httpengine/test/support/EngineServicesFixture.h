// The component model with the server core's services for real: the run
// tree's libnetserver is loaded over a temporary profile, and the engine's
// lock provider and authenticators are registered as the module
// registers them. Records are made from request heads. The library stays
// mapped from the first test to the end of the program
// (vemto/KeepModuleMapped.h).
#ifndef HTTPENGINE_TEST_ENGINESERVICESFIXTURE_H
#define HTTPENGINE_TEST_ENGINESERVICESFIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "record/nsHttpdMethodProviderData.h"
#include "vemto/TemporaryProfile.h"

class EngineServicesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A record of a plain (or TLS) connection whose parser has read `head`.
  RefPtr<nsHttpdMethodProviderData> Request(const std::string& head, bool secure = false);

  nsCOMPtr<nsIPrefBranch> mPrefs;
  vemto::test::TemporaryProfile mProfile;
};

#endif
