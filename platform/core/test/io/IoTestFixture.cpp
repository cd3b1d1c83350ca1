/*
 * Gives each test a temporary profile and run tree with a scratch folder, and a running component
 * model. The profile has to be created first, because the scratch folder lies under its root;
 * tear-down stops the component model before that tree is removed. The static helpers keep no
 * state, and FileAt and Drain lead from plain strings to the objects under test and back.
 */
#include "IoTestFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "nsLocalFile.h"
#include "vemto/ComponentRegistry.h"

void IoTest::SetUp() {
  ASSERT_TRUE(mTemporaryProfile.Create("vemto-io", "device"));
  mRoot = mTemporaryProfile.Root();
  mScratch = mRoot + "/scratch";
  mProfile = mTemporaryProfile.Profile();
  mRunTree = mTemporaryProfile.RunTree();
  ASSERT_EQ(0, mkdir(mScratch.c_str(), 0755)) << mScratch;
  ASSERT_EQ(NS_OK, vemto::core::Startup());
}

void IoTest::TearDown() {
  vemto::core::Shutdown();
  // Also when a test took write permission away from some folders.
  mTemporaryProfile.Remove();
}

void IoTest::WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

std::string IoTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IoTest::PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string IoTest::FolderOnAnotherFileSystem() const {
  struct stat here, shm;
  // Differing st_dev numbers show that a rename between the two folders cannot work.
  if (stat("/dev/shm", &shm) != 0 || stat(mScratch.c_str(), &here) != 0 ||
      here.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0)
    return std::string();
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/dev/shm/vemto-io-XXXXXX";
  return mkdtemp(pattern) ? std::string(pattern) : std::string();
}

nsCOMPtr<nsIFile> IoTest::FileAt(const std::string& path) {
  nsCOMPtr<nsIFile> file;
  EXPECT_EQ(NS_OK,
            NS_NewNativeLocalFile(nsDependentCString(path.c_str()), false, getter_AddRefs(file)));
  return file;
}

std::string IoTest::Drain(nsIInputStream* stream, uint32_t chunk) {
  std::string out;
  std::string buffer(chunk, '\0');
  // A short read does not end the loop; only zero bytes or a failure does.
  for (;;) {
    uint32_t n = 0;
    nsresult rv = stream->Read(buffer.data(), chunk, &n);
    EXPECT_EQ(NS_OK, rv);
    if (NS_FAILED(rv) || n == 0) break;
    EXPECT_LE(n, chunk);
    out.append(buffer.data(), n);
  }
  return out;
}
