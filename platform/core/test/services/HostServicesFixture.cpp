/*
 * Gives the tests a component model running over directories of their own, and moves whole files
 * and streams in and out of strings. SetUp makes the directories, fills in the path members and
 * then starts the components; TearDown undoes this in reverse order.
 */
#include "HostServicesFixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "nsIInputStream.h"
#include "nsLocalFile.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"

namespace fs = std::filesystem;

void HostServicesTest::SetUp() {
  ASSERT_TRUE(mTemporaryProfile.Create("host-services", "device"));
  mTemp = mTemporaryProfile.Root();
  mProfile = mTemporaryProfile.Profile();
  mRunTree = mTemporaryProfile.RunTree();
  mDeviceRoot = mTemp + "/device";
  fs::create_directories(mDeviceRoot + "/etc");
  ASSERT_EQ(NS_OK, vemto::core::Startup());
}

void HostServicesTest::TearDown() {
  // The components go down before the directories they ran over are removed.
  vemto::core::Shutdown();
  mTemporaryProfile.Remove();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

nsCOMPtr<nsIFile> LocalFile(const std::string& path) {
  nsCOMPtr<nsIFile> file;
  EXPECT_EQ(NS_OK,
            NS_NewNativeLocalFile(nsDependentCString(path.c_str()), false, getter_AddRefs(file)));
  return file;
}

std::string ReadStream(nsIInputStream* stream) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    uint32_t got = 0;
    // A failed read ends the loop just as the end of the stream does, so callers see only the
    // bytes.
    if (NS_FAILED(stream->Read(buffer, sizeof buffer, &got)) || got == 0) break;
    bytes.append(buffer, got);
  }
  return bytes;
}
