#include "IoTestFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nsLocalFile.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/HostEnvironment.h"

void IoTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vemto-io-XXXXXX").string();
  ASSERT_NE(nullptr, mkdtemp(pattern.data()));
  mRoot = pattern;
  mScratch = mRoot + "/scratch";
  mProfile = mRoot + "/profile";
  mRunTree = mRoot + "/dist";
  for (const auto& dir : {mScratch, mProfile, mRunTree, mRunTree + "/defaults"})
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755)) << dir;
  vemto::HostEnvironment env;
  env.profileDir = mProfile;
  env.runTreeDir = mRunTree;
  env.deviceRoot = mRoot + "/device";
  vemto::SetHostEnvironment(env);
  ASSERT_EQ(NS_OK, vemto::core::Startup());
}

void IoTest::TearDown() {
  vemto::core::Shutdown();
  vemto::SetHostEnvironment(vemto::HostEnvironment());
  if (!mRoot.empty()) {
    // Tests take write permission away from some folders; give it back so
    // the scratch tree can go.
    std::error_code ec;
    for (auto& entry : std::filesystem::recursive_directory_iterator(
             mRoot, std::filesystem::directory_options::skip_permission_denied, ec))
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) chmod(entry.path().c_str(), 0755);
    chmod(mRoot.c_str(), 0755);
    std::filesystem::remove_all(mRoot, ec);
  }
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
  if (stat("/dev/shm", &shm) != 0 || stat(mScratch.c_str(), &here) != 0 ||
      here.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0)
    return std::string();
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
