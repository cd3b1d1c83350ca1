/*
 * Sets up each test's component model on a temporary profile and turns URIs and library strings
 * into std::string for comparing. The profile must exist before startup. At the end the service
 * references are released first, then the component model is shut down, and only then are the
 * profile's folders removed.
 */
#include "NetTestFixture.h"

#include <filesystem>
#include <fstream>

#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"

namespace fs = std::filesystem;

void NetTest::SetUp() {
  ASSERT_TRUE(mTemporaryProfile.Create("net test \xC3\xA9"));
  mTemp = mTemporaryProfile.Root();
  mRunTree = mTemporaryProfile.RunTree();
  fs::create_directories(mRunTree + "/res");
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  nsresult rv = NS_ERROR_FAILURE;
  mIO = do_GetService("@mozilla.org/network/io-service;1", &rv);
  ASSERT_EQ(NS_OK, rv);
  // The IO service object also implements the net utility interface, so both members refer to one
  // object.
  mNetUtil = do_QueryInterface(mIO);
  ASSERT_TRUE(mIO && mNetUtil);
}

void NetTest::TearDown() {
  mIO = nullptr;
  mNetUtil = nullptr;
  vemto::core::Shutdown();
  mTemporaryProfile.Remove();
}

nsCOMPtr<nsIURI> NetTest::NewURI(const std::string& spec, nsIURI* base, nsresult* rv) {
  nsCOMPtr<nsIURI> uri;
  nsresult result = mIO->NewURI(nsDependentCSubstring(spec.data(), uint32_t(spec.size())), nullptr,
                                base, getter_AddRefs(uri));
  if (rv) *rv = result;
  if (NS_FAILED(result)) return nullptr;
  return uri;
}

// Copies by length, so NUL bytes inside the text are kept.
std::string Str(const nsACString& text) { return std::string(text.BeginReading(), text.Length()); }

std::string SpecOf(nsIURI* uri) {
  if (!uri) return "<null>";
  nsAutoCString spec;
  if (NS_FAILED(uri->GetSpec(spec))) return "<error>";
  return Str(spec);
}

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
