// One change of a path at a time: which paths cover each other, as
// requested and on the disk (one folder reached by two ways), and many
// threads holding paths at once never overlap while each gets its turn.
#include "webdav/ChangeHold.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "webdav/StorageNativePath.h"

namespace {

using vemto::httpengine::ChangeHold;
using vemto::httpengine::DiskKey;
using vemto::httpengine::DiskKeys;
using vemto::httpengine::HeldPath;
using vemto::httpengine::HeldPathWithKeys;

// A folder "real" with a folder "d" holding a file "f", an empty file "e",
// and "alias", another way to "real" (as a second mount of it would be).
class ChangeHoldOnDiskTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "changehold-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    mRoot = pattern;
    std::filesystem::create_directories(mRoot / "real" / "d");
    std::ofstream(mRoot / "real" / "d" / "f") << "f";
    std::ofstream(mRoot / "real" / "e") << "";
    std::filesystem::create_directory_symlink(mRoot / "real", mRoot / "alias");
  }
  void TearDown() override { std::filesystem::remove_all(mRoot); }

  nsString Disk(const std::string& aPath) const { return DiskKey(Native(aPath)); }
  nsCString Native(const std::string& aPath) const { return nsCString((mRoot / aPath).c_str()); }

  // Runs `rows` in a child process with a mount namespace of its own (so
  // that the mount `mountIt` makes there goes with the child); `rows`
  // answers a bit for each failing row. Where no mount namespace can be
  // had (it needs root), the test is skipped.
  void RowsInOwnMountNamespace(const std::function<bool()>& mountIt,
                               const std::function<int()>& rows) {
    constexpr int kNoNamespace = 128;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
          !mountIt()) {
        _exit(kNoNamespace);
      }
      _exit(rows());
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "bits of the failing rows";
  }

  std::filesystem::path mRoot;
};

TEST_F(ChangeHoldOnDiskTest, WhatAPathNamesOnTheDiskCoversTheSameWays) {
  const struct {
    const char* first;
    const char* second;
    bool overlap;
  } rows[] = {
      {"real/d", "alias/d", true},          {"real/d/f", "alias/d/f", true},
      {"real/new", "alias/new", true},      {"real", "alias/d/f", true},
      {"alias/d", "real/d/f", true},        {"real/new/x", "alias/new", true},
      {"real/d/new/x", "alias/d", true},    {"real/d", "alias/e", false},
      {"real/new", "alias/other", false},   {"real/d", "alias/dx", false},
      {"real/new/x", "alias/new/y", false}, {"real/d/f", "alias/e", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.first) + " " + row.second);
    EXPECT_EQ(row.overlap, ChangeHold::Overlap(Disk(row.first), Disk(row.second)));
    EXPECT_EQ(row.overlap, ChangeHold::Overlap(Disk(row.second), Disk(row.first)));
  }
  EXPECT_TRUE(DiskKey("relative/path"_ns).IsEmpty());
}

// A key is the path's, not the file's of the moment: a path that is not
// there yet, however deep, keys as it will once made, and a file deleted
// and made again keys as before.
TEST_F(ChangeHoldOnDiskTest, KeysOfPathsNotThereYetStayThroughDeletion) {
  EXPECT_EQ(Disk("real/new/deeper/x"), Disk("alias/new/deeper/x"));
  const nsString file = Disk("real/d/f");
  const nsString folder = Disk("alias/d");
  std::filesystem::remove_all(mRoot / "real" / "d");
  EXPECT_EQ(file, Disk("alias/d/f"));
  EXPECT_EQ(folder, Disk("real/d"));
  std::filesystem::create_directories(mRoot / "real" / "d");
  std::ofstream(mRoot / "real" / "d" / "f") << "again";
  EXPECT_EQ(file, Disk("alias/d/f"));
  EXPECT_EQ(folder, Disk("real/d"));
}

// A second mount of the folder (a bind mount, made in a mount namespace of
// a child process of its own, so that it goes with the child) keys as the
// folder. Where no mount namespace can be had (it needs root), the test is
// skipped.
TEST_F(ChangeHoldOnDiskTest, ASecondMountOfAFolderKeysAsTheFolder) {
  const std::filesystem::path bound = mRoot / "bound";
  std::filesystem::create_directory(bound);
  const auto mountIt = [&] {
    return mount((mRoot / "real").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) == 0;
  };
  RowsInOwnMountNamespace(mountIt, [&] {
    int failed = 0;
    const struct {
      const char* first;
      const char* second;
      bool overlap;
    } rows[] = {{"real/d/f", "bound/d/f", true},
                {"real/new", "bound/new", true},
                {"bound", "real/d/f", true},
                {"real/d", "bound/e", false},
                {"bound/d", "bound/dx", false}};
    for (size_t i = 0; i < std::size(rows); ++i) {
      if (ChangeHold::Overlap(Disk(rows[i].first), Disk(rows[i].second)) != rows[i].overlap) {
        failed |= 1 << i;
      }
    }
    if (Disk("real/d/f") != Disk("bound/d/f")) failed |= 1 << 6;
    return failed;
  });
}

// A file system mounted inside a folder (a tmpfs, in a child's own mount
// namespace): what it holds keys on its own file system first, and is also
// keyed below the folder, as the path reaches it, so that the folder's
// lock covers it.
TEST_F(ChangeHoldOnDiskTest, WhatAMountInsideAFolderHoldsIsKeyedBelowTheFolder) {
  const std::filesystem::path inner = mRoot / "real" / "d" / "m";
  std::filesystem::create_directory(inner);
  const auto mountIt = [&] { return mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=64k") == 0; };
  RowsInOwnMountNamespace(mountIt, [&] {
    std::ofstream(inner / "f") << "f";
    // Each failing row sets its bit.
    int failed = 0;
    const char* rows[] = {"real/d/m/f", "alias/d/m/f", "alias/d/m/new/x", "real/d/m"};
    const nsString folder = Disk("real/d") + u"/"_ns;
    for (size_t i = 0; i < std::size(rows); ++i) {
      const auto keys = DiskKeys(nsDependentCString((mRoot / rows[i]).c_str()));
      const bool below = std::any_of(keys.begin(), keys.end(), [&](const nsString& key) {
        return StringBeginsWith(key, folder);
      });
      if (keys.empty() || keys.front() != Disk(rows[i]) || !below) failed |= 1 << i;
    }
    // Its own file system's key first: not below the folder's.
    if (ChangeHold::Overlap(Disk("real/d"), Disk("real/d/m/f"))) failed |= 1 << 5;
    // A change holds every key: a change of the folder through one storage
    // and one of what the mount holds through the other wait for each
    // other.
    const struct {
      const char16_t* firstPath;
      const char* first;
      const char16_t* secondPath;
      const char* second;
      bool overlap;
    } holds[] = {{u"/one/d", "real/d", u"/two/d/m/f", "alias/d/m/f", true},
                 {u"/two/d/m/new", "alias/d/m/new", u"/one/d/", "real/d", true},
                 {u"/one/e", "real/e", u"/two/d/m/f", "alias/d/m/f", false}};
    for (size_t i = 0; i < std::size(holds); ++i) {
      const HeldPath first =
          HeldPathWithKeys(nsDependentString(holds[i].firstPath), DiskKeys(Native(holds[i].first)));
      const HeldPath second = HeldPathWithKeys(nsDependentString(holds[i].secondPath),
                                               DiskKeys(Native(holds[i].second)));
      if (ChangeHold::Overlap(first, second) != holds[i].overlap ||
          ChangeHold::Overlap(second, first) != holds[i].overlap) {
        failed |= 1 << (6 + i);
      }
    }
    return failed;
  });
}

// A link to a folder elsewhere: what is reached through it keys where it
// leads first, and also with the link's own name, below every folder the
// path went through (through a second link too), so that their locks and
// changes cover it.
TEST_F(ChangeHoldOnDiskTest, APathThroughALinkIsAlsoKeyedBelowTheFoldersItNames) {
  std::filesystem::create_directory(mRoot / "out");
  std::ofstream(mRoot / "out" / "f") << "f";
  std::filesystem::create_directory_symlink(mRoot / "out", mRoot / "real" / "ln");
  const struct {
    const char* path;
    const char* folder;
    bool below;
  } rows[] = {{"real/ln/f", "real", true},  {"real/ln/new/x", "real", true},
              {"alias/ln/f", "real", true}, {"real/ln", "real", true},
              {"out/f", "real", false},     {"real/d/f", "out", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " below " + row.folder);
    const auto keys = DiskKeys(Native(row.path));
    const nsString folder = Disk(row.folder) + u"/"_ns;
    EXPECT_EQ(row.below, std::any_of(keys.begin(), keys.end(), [&](const nsString& key) {
                return StringBeginsWith(key, folder);
              }));
  }
  // Where it leads first: the file's own key.
  EXPECT_EQ(Disk("out/f"), Disk("real/ln/f"));
  EXPECT_TRUE(
      ChangeHold::Overlap(HeldPathWithKeys(u"/one/"_ns, DiskKeys(Native("real"))),
                          HeldPathWithKeys(u"/two/ln/f"_ns, DiskKeys(Native("alias/ln/f")))));
  EXPECT_FALSE(
      ChangeHold::Overlap(HeldPathWithKeys(u"/one/d"_ns, DiskKeys(Native("real/d"))),
                          HeldPathWithKeys(u"/two/ln/f"_ns, DiskKeys(Native("alias/ln/f")))));
}

// A link to a folder swapped for one to another folder while a path
// through it is keyed (another program on the device may do so at any
// time): the walk ends within the path's names, with the key of what one
// of the two folders holds, whether the link is the path's last name or
// one before it. The path's names are padded to a power of two, so that a
// read of a name past them leaves their memory.
TEST_F(ChangeHoldOnDiskTest, ALinkSwappedWhileItsPathIsKeyedEndsTheWalkInsideThePath) {
  for (const char* folder : {"one", "two"}) {
    std::filesystem::create_directories(mRoot / folder);
    std::ofstream(mRoot / folder / "f") << "f";
  }
  auto names = [](const std::filesystem::path& aPath) {
    return size_t(std::count_if(aPath.begin(), aPath.end(),
                                [](const auto& aName) { return !aName.empty() && aName != "/"; }));
  };
  for (const char* below : {"", "f"}) {
    SCOPED_TRACE(std::string("ln/") + below);
    std::filesystem::path folder = mRoot / "real" / below;
    while (!std::has_single_bit(names(folder / "ln" / below))) folder /= "p";
    std::filesystem::create_directories(folder);
    const std::filesystem::path link = folder / "ln";
    const std::filesystem::path swap = mRoot / "swap";
    std::filesystem::create_directory_symlink(mRoot / "one", link);
    const nsString keys[] = {Disk(std::string("one/") + below), Disk(std::string("two/") + below)};

    std::atomic<bool> done = false;
    std::thread swapper([&] {
      for (bool toTwo = true; !done; toTwo = !toTwo) {
        std::error_code ignored;
        std::filesystem::remove(swap, ignored);
        std::filesystem::create_directory_symlink(mRoot / (toTwo ? "two" : "one"), swap, ignored);
        std::filesystem::rename(swap, link, ignored);
      }
    });
    const nsCString native((link / below).c_str());
    for (int round = 0; round < 200 && !testing::Test::HasFailure(); ++round) {
      const auto found = DiskKeys(native);
      EXPECT_TRUE(!found.empty() && (found.front() == keys[0] || found.front() == keys[1]))
          << round;
    }
    done = true;
    swapper.join();
  }
}

// Two storages over one folder: their request paths differ, their disk
// names tell; a storage off the disk has request paths only.
TEST_F(ChangeHoldOnDiskTest, HeldPathsCoverByRequestOrByDisk) {
  const HeldPath one{u"/one/d"_ns, Disk("real/d")};
  const HeldPath two{u"/two/d/f"_ns, Disk("alias/d/f")};
  const HeldPath other{u"/two/e"_ns, Disk("alias/e")};
  const HeldPath memory{u"/one/d/x"_ns, {}};
  EXPECT_TRUE(ChangeHold::Overlap(one, two));
  EXPECT_FALSE(ChangeHold::Overlap(one, other));
  EXPECT_TRUE(ChangeHold::Overlap(memory, one));
  EXPECT_FALSE(ChangeHold::Overlap(memory, two));
}

TEST(ChangeHoldTest, APathCoversItselfWhatItHoldsAndWhatHoldsIt) {
  const struct {
    const char16_t* first;
    const char16_t* second;
    bool overlap;
  } rows[] = {
      {u"/d/x", u"/d/x", true},  {u"/d/", u"/d", true},       {u"/d/", u"/d/x", true},
      {u"/d/x", u"/d/", true},   {u"/", u"/any/thing", true}, {u"/d/x", u"/d/xy", false},
      {u"/d/x", u"/d/y", false}, {u"/dx/", u"/d/", false},    {u"/d/x/", u"/e/x/", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(NS_ConvertUTF16toUTF8(row.first).get() + std::string(" ") +
                 NS_ConvertUTF16toUTF8(row.second).get());
    EXPECT_EQ(row.overlap,
              ChangeHold::Overlap(nsDependentString(row.first), nsDependentString(row.second)));
    EXPECT_EQ(row.overlap,
              ChangeHold::Overlap(nsDependentString(row.second), nsDependentString(row.first)));
  }
}

// Threads take one or two paths of a small tree at a time (a copy's two
// ends), each reached through one of two storages over one folder, the root
// now and then, some holding again within their own hold; while a hold
// lives, no other overlapping one does.
TEST_F(ChangeHoldOnDiskTest, OverlappingHoldsNeverLiveAtOnce) {
  // Each held path with the path it names in the one folder, by which the
  // test judges overlaps.
  struct Named {
    HeldPath held;
    nsString inFolder;
  };
  std::vector<Named> paths = {{{u"/"_ns, {}}, u"/"_ns}};
  for (const char* name : {"a/", "a/x", "a/y", "b/", "b/x", "c"}) {
    const nsString inFolder = u"/"_ns + NS_ConvertUTF8toUTF16(name);
    paths.push_back({{u"/one"_ns + inFolder, Disk(std::string("real/") + name)}, inFolder});
    paths.push_back({{u"/two"_ns + inFolder, Disk(std::string("alias/") + name)}, inFolder});
  }
  std::mutex lock;
  std::vector<const std::vector<nsString>*> living;
  std::atomic<int> overlaps{0};
  std::atomic<int> taken{0};
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 draw{unsigned(t)};
      for (int round = 0; round < kRounds; ++round) {
        // The root rarely, as a lock transaction's commit takes it.
        const Named& first = paths[1 + draw() % (paths.size() - 1)];
        const Named& second = draw() % 50 == 0 ? paths[0] : paths[1 + draw() % (paths.size() - 1)];
        const std::vector<nsString> mine = {first.inFolder, second.inFolder};
        const ChangeHold hold({first.held, second.held});
        {
          std::lock_guard<std::mutex> guard(lock);
          for (const auto* other : living) {
            for (const nsString& a : mine) {
              for (const nsString& b : *other) overlaps += ChangeHold::Overlap(a, b);
            }
          }
          living.push_back(&mine);
        }
        // A request may hold again, inside its own hold, what it holds
        // already (a lock's commit within its UNLOCK): that waits for no one.
        if (draw() % 10 == 0) const ChangeHold inner({first.held});
        std::this_thread::yield();
        {
          std::lock_guard<std::mutex> guard(lock);
          std::erase(living, &mine);
        }
        ++taken;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, overlaps.load());
  EXPECT_EQ(kThreads * kRounds, taken.load());
}

}  // namespace
