// Opening the certificate database: a file NSS could not read stops the
// open before NSS sees it, nothing that stood there is removed, and the
// session databases of ended runs do not pile up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "vemto/NSSInit.h"
#include "vemto/TemporaryProfile.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class NSSInitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mTemporary.Create("nss-init")); }
  void TearDown() override { vemto::core::ShutdownNSS(); }

  // A database NSS made, closed again.
  void MakeDatabase() {
    ASSERT_EQ(NS_OK, vemto::core::InitNSS(Dir()));
    ASSERT_EQ(NS_OK, vemto::core::ShutdownNSS());
  }
  std::string Dir() const { return mTemporary.Profile(); }

  vemto::test::TemporaryProfile mTemporary;
};

// Each file in place of one of the database's is refused with its name,
// stays as it was with the others, and once mended the database opens as
// before.
TEST_F(NSSInitTest, AFileThatCannotBeReadIsNamedAndLeftAsItIs) {
  MakeDatabase();
  struct Kind {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* why;
  };
  const Kind kinds[] = {
      {"directory", [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0700)); },
       " is a directory"},
      {"link to nothing",
       [](const std::string& p) { ASSERT_EQ(0, symlink((p + ".gone").c_str(), p.c_str())); },
       " is a link to nothing"},
      {"loop of links", [](const std::string& p) { ASSERT_EQ(0, symlink(p.c_str(), p.c_str())); },
       " is a loop of links"},
      {"empty file", [](const std::string& p) { std::ofstream{p}; }, nullptr},
      {"missing file", [](const std::string&) {}, nullptr},
  };
  for (const char* file : {"cert9.db", "key4.db", "pkcs11.txt"}) {
    const std::string path = Dir() + "/" + file;
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(file) + " a " + kind.what);
      const std::string good = path + ".good";
      fs::rename(path, good);
      kind.make(path);
      const fs::file_status before = fs::symlink_status(path);
      std::map<std::string, std::string> others;
      for (const char* other : {"cert9.db", "key4.db", "pkcs11.txt"})
        if (other != std::string(file)) others[other] = ReadBytes(Dir() + "/" + other);

      // An empty or missing module list is as good as NSS's own; an empty
      // or missing database beside the other one is not.
      const bool database = std::string(file) != "pkcs11.txt";
      const std::string state =
          std::string(kind.what) == "empty file" ? " is empty" : " is missing";
      const std::string expected = kind.why   ? kind.why
                                   : database ? state + (std::string(file) == "cert9.db"
                                                             ? " beside key4.db, which holds data"
                                                             : " beside cert9.db, which holds data")
                                              : std::string();
      std::string why;
      if (!expected.empty()) {
        EXPECT_NE(NS_OK, vemto::core::InitNSS(Dir(), &why));
        EXPECT_EQ(path + expected, why);
      } else {
        EXPECT_EQ(NS_OK, vemto::core::InitNSS(Dir(), &why)) << why;
        EXPECT_EQ(NS_OK, vemto::core::ShutdownNSS());
      }
      EXPECT_EQ("", vemto::core::NSSProfileDir());
      // A missing module list is made anew, as in a fresh profile.
      if (!expected.empty() || std::string(kind.what) != "missing file") {
        EXPECT_EQ(before.type(), fs::symlink_status(path).type());
      }
      if (before.type() == fs::file_type::regular) {
        EXPECT_EQ(0u, fs::file_size(path));
      }
      for (const auto& [other, bytes] : others)
        EXPECT_EQ(bytes, ReadBytes(Dir() + "/" + other)) << other;

      fs::remove(path);
      fs::rename(good, path);
      EXPECT_EQ(NS_OK, vemto::core::InitNSS(Dir()));
      EXPECT_EQ(NS_OK, vemto::core::ShutdownNSS());
    }
  }
}

// Noise, or a file cut short as a write a power cut ended leaves it: the
// open goes on or is refused, but the file stays byte for byte with the
// others, and once mended the database opens as before.
TEST_F(NSSInitTest, NoiseOrACutFileIsLeftByteForByte) {
  MakeDatabase();
  for (const char* file : {"cert9.db", "key4.db", "pkcs11.txt"}) {
    const std::string path = Dir() + "/" + file;
    const std::string good = ReadBytes(path);
    const std::string noise(4096, '\x5a');
    for (const std::string& damaged : {noise, good.substr(0, good.size() / 2)}) {
      SCOPED_TRACE(std::string(file) + (damaged == noise ? " noise" : " cut"));
      std::map<std::string, std::string> before;
      for (const char* name : {"cert9.db", "key4.db", "pkcs11.txt"})
        before[name] = name == std::string(file) ? damaged : ReadBytes(Dir() + "/" + name);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;

      std::string why;
      if (vemto::core::InitNSS(Dir(), &why) == NS_OK)
        EXPECT_EQ(NS_OK, vemto::core::ShutdownNSS());
      else
        EXPECT_FALSE(why.empty());
      for (const auto& [name, bytes] : before)
        EXPECT_EQ(bytes, ReadBytes(Dir() + "/" + name)) << name;

      std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
      EXPECT_EQ(NS_OK, vemto::core::InitNSS(Dir(), &why)) << why;
      EXPECT_EQ(NS_OK, vemto::core::ShutdownNSS());
    }
  }
}

// A link to nothing in place of a file of a database never opened is not
// taken for a file the open made on its way.
TEST_F(NSSInitTest, ALinkInPlaceOfAFileOfAFreshDatabaseStays) {
  const std::string link = Dir() + "/cert9.db";
  ASSERT_EQ(0, symlink("/nonexistent/partition/cert9.db", link.c_str()));
  EXPECT_NE(NS_OK, vemto::core::InitNSS(Dir()));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(Dir() + "/key4.db"));
}

// Where InitNSSForSession makes its folders.
std::string SessionParent() {
  if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

TEST_F(NSSInitTest, ASessionRemovesItsFolderAndThoseOfEndedRuns) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(child, waitpid(child, nullptr, 0));
  const std::string parent = SessionParent();
  const std::string ended = parent + "/vemto-nss-" + std::to_string(child) + "-endedA";
  const std::string running = parent + "/vemto-nss-" + std::to_string(getppid()) + "-runsBB";
  for (const std::string& folder : {ended, running}) {
    ASSERT_TRUE(fs::create_directory(folder)) << folder;
    std::ofstream(folder + "/cert9.db") << "x";
  }

  std::string where;
  ASSERT_EQ(NS_OK, vemto::core::InitNSSForSession(&where));
  EXPECT_TRUE(vemto::core::NSSOnSessionDatabase());
  EXPECT_EQ(0u, where.rfind(parent + "/vemto-nss-" + std::to_string(getpid()) + "-", 0)) << where;
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(running + "/cert9.db"));
  EXPECT_TRUE(fs::exists(where + "/cert9.db"));

  ASSERT_EQ(NS_OK, vemto::core::ShutdownNSS());
  EXPECT_FALSE(vemto::core::NSSOnSessionDatabase());
  EXPECT_FALSE(fs::exists(where));
  fs::remove_all(running);
}

}  // namespace
