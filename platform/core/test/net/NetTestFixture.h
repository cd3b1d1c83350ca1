// A started component model over a temporary profile and run tree, with the
// IO service at hand, for the tests of URIs, escaping and protocol handlers.
#ifndef VEMTO_NETTESTFIXTURE_H
#define VEMTO_NETTESTFIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "nsCOMPtr.h"
#include "nsIIOService.h"
#include "nsINetUtil.h"
#include "nsIURI.h"
#include "nsString.h"
#include "vemto/TemporaryProfile.h"

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The URI of `spec` through the IO service; null (and `rv` set) on failure.
  nsCOMPtr<nsIURI> NewURI(const std::string& spec, nsIURI* base = nullptr, nsresult* rv = nullptr);

  nsCOMPtr<nsIIOService> mIO;
  nsCOMPtr<nsINetUtil> mNetUtil;
  std::string mTemp;     // holds a space and a non-ASCII letter, so paths need escaping
  std::string mRunTree;  // mTemp + "/dist"

 private:
  vemto::test::TemporaryProfile mTemporaryProfile;
};

std::string Str(const nsACString& text);
std::string SpecOf(nsIURI* uri);
void WriteFile(const std::string& path, const std::string& text);

#endif
