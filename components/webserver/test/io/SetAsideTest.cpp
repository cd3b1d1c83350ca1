// What a removal moves aside: discarded once its change is made, put back
// when the change fails or the process dies before the replacement
// arrived, and the records of files half-way into place settled at
// start-up. Records are planted as a crash would leave them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "IoTestSupport.h"
#include "SyncRecorder.h"
#include "io/nsWebserverIOTransactionManager.h"
#include "io/transaction/SetAside.h"
#include "io/transaction/nsWebserverIOTransaction.h"
#include "vemto/ChildCheck.h"

namespace {

namespace fs = std::filesystem;
using vemto::webserver::SetAside;

class SetAsideTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    fs::create_directories(PathOf("R/d/e"));
    fs::create_directories(PathOf("T"));
    WriteWholeFile(PathOf("R/d/e/f"), "old");
  }

  std::unique_ptr<SetAside> Aside(const std::string& name) {
    std::unique_ptr<SetAside> held;
    EXPECT_EQ(NS_OK, SetAside::Make(FileOf("T"), FileOf(name), held));
    return held;
  }

  // Names in T other than staging files.
  size_t Records() const {
    size_t count = 0;
    for (const auto& child : fs::directory_iterator(PathOf("T"))) {
      (void)child;
      ++count;
    }
    return count;
  }

  // An entry of the storage over mRoot, staging in `temporary` (null:
  // none).
  RefPtr<nsWebserverFileIOEntry> Entry(const std::string& path, nsIFile* temporary) {
    return new nsWebserverFileIOEntry(
        NS_ConvertUTF8toUTF16(("/" + path + "/").c_str()), true, false, nullptr, FileOf(mRoot),
        temporary, FileOf(mRoot + "/" + path), InfoOf(PR_FILE_DIRECTORY, 0, 0, 0), true, nullptr);
  }

  // Commits the replacement of R/d by R/s (a MOVE over it), with the
  // storage's temporary directory `temporary`.
  nsresult ReplacingMove(nsIFile* temporary) {
    RefPtr<nsWebserverIOTransactionManager> manager = new nsWebserverIOTransactionManager();
    nsCOMPtr<nsIWebserverIOTransaction> transaction;
    nsresult rv = manager->CreateAnonymousTransaction(getter_AddRefs(transaction));
    if (NS_FAILED(rv)) return rv;
    RefPtr<nsWebserverFileIOEntry> destination = Entry("d", temporary);
    RefPtr<nsWebserverFileIOEntry> source = Entry("s", temporary);
    rv = transaction->Delete(u"/d/"_ns, AsEntry(destination));
    if (NS_SUCCEEDED(rv))
      rv = transaction->Move(u"/s/"_ns, u"/d/"_ns, AsEntry(source), AsEntry(destination));
    return NS_SUCCEEDED(rv) ? transaction->Commit() : rv;
  }

  nsresult PlainDelete(const std::string& path, nsIFile* temporary) {
    RefPtr<nsWebserverIOTransactionManager> manager = new nsWebserverIOTransactionManager();
    nsCOMPtr<nsIWebserverIOTransaction> transaction;
    nsresult rv = manager->CreateAnonymousTransaction(getter_AddRefs(transaction));
    if (NS_FAILED(rv)) return rv;
    RefPtr<nsWebserverFileIOEntry> entry = Entry(path, temporary);
    rv = transaction->Delete(NS_ConvertUTF8toUTF16(("/" + path + "/").c_str()), AsEntry(entry));
    return NS_SUCCEEDED(rv) ? transaction->Commit() : rv;
  }

  // Runs `check` in a child with a tmpfs of `kibibytes` mounted at `where`
  // in a mount namespace of its own; `check` answers what went wrong.
  // Skipped where no namespace or tmpfs can be had.
  void OnTmpfs(const std::string& where, int kibibytes, const std::function<std::string()>& check) {
    fs::create_directories(where);
    const std::string options = "size=" + std::to_string(kibibytes) + "k";
    const vemto::test::ChildResult result = vemto::test::RunInChild(
        [&] {
          return ::unshare(CLONE_NEWNS) == 0 &&
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
        },
        check);
    if (result.outcome == vemto::test::ChildOutcome::Unavailable)
      GTEST_SKIP() << "no private mount namespace with a tmpfs";
    EXPECT_EQ(vemto::test::ChildOutcome::Passed, result.outcome) << result.fault;
  }

  std::string mRoot = "R";
};

// Fills the file system of `folder` to the last block.
void FillUp(const std::string& folder) {
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const std::string block(4096, 'x');
  while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
  }
  if (fd >= 0) ::close(fd);
}

uint64_t FreeBytes(const std::string& folder) {
  struct statvfs st;
  return ::statvfs(folder.c_str(), &st) == 0 ? uint64_t(st.f_bfree) * st.f_frsize : 0;
}

#define CHECK_THAT(condition) \
  if (!(condition)) return std::string("failed: ") + #condition

TEST_F(SetAsideTest, DiscardRemovesAndRestoreRefillsOnlyAnEmptyPlace) {
  std::unique_ptr<SetAside> held = Aside("R/d");
  EXPECT_FALSE(fs::exists(PathOf("R/d")));
  EXPECT_EQ(1u, Records());
  held->Restore();
  EXPECT_EQ("old", ReadWholeFile(PathOf("R/d/e/f")));
  EXPECT_EQ(0u, Records());

  held = Aside("R/d");
  fs::create_directories(PathOf("R/d"));
  WriteWholeFile(PathOf("R/d/new"), "new");
  held->Restore();  // the replacement arrived: it stays
  EXPECT_EQ("new", ReadWholeFile(PathOf("R/d/new")));
  EXPECT_FALSE(fs::exists(PathOf("R/d/e")));
  EXPECT_EQ(0u, Records());

  held = Aside("R/d/new");
  held.reset();  // discarded with its holder
  EXPECT_FALSE(fs::exists(PathOf("R/d/new")));
  EXPECT_EQ(0u, Records());

  std::unique_ptr<SetAside> none;
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, SetAside::Make(FileOf("T"), FileOf("R/none"), none));
  EXPECT_FALSE(none);
  EXPECT_EQ(0u, Records());
}

TEST_F(SetAsideTest, StartUpPutsBackWhatNoReplacementTookAndRemovesTheRest) {
  WriteWholeFile(PathOf("R/g"), "g");
  WriteWholeFile(PathOf("R/.h.webserverpartial"), "half");
  WriteWholeFile(PathOf("R/keep"), "a user's file");
  // A child sets aside and dies before anything is settled.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<SetAside> returning;
    std::unique_ptr<SetAside> replaced;
    bool made = NS_SUCCEEDED(SetAside::Make(FileOf("T"), FileOf("R/d"), returning)) &&
                NS_SUCCEEDED(SetAside::Make(FileOf("T"), FileOf("R/g"), replaced));
    WriteWholeFile(PathOf("R/g"), "new g");
    ::_exit(made ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(PathOf("R/d")));
  EXPECT_EQ(2u, Records());
  // A record naming a file that is not half-way into place is no licence
  // to remove it.
  WriteWholeFile(PathOf("T/9-9.partial"), PathOf("R/keep"));
  WriteWholeFile(PathOf("T/17"), "a staging file");

  SetAside::SettleAll(FileOf("T"));
  SetAside::SettleStorage(FileOf("R"));
  EXPECT_EQ("old", ReadWholeFile(PathOf("R/d/e/f")));
  EXPECT_EQ("new g", ReadWholeFile(PathOf("R/g")));
  EXPECT_FALSE(fs::exists(PathOf("R/.h.webserverpartial")));
  EXPECT_EQ("a user's file", ReadWholeFile(PathOf("R/keep")));
  EXPECT_EQ(1u, Records());  // the staging file, for its own clean-up
}

TEST_F(SetAsideTest, AReplacingMoveThatFailsPutsTheOldDestinationBack) {
  RefPtr<nsWebserverIOTransactionManager> manager = new nsWebserverIOTransactionManager();
  nsCOMPtr<nsIWebserverIOTransaction> transaction;
  ASSERT_EQ(NS_OK, manager->CreateAnonymousTransaction(getter_AddRefs(transaction)));
  RefPtr<nsWebserverFileIOEntry> destination =
      new nsWebserverFileIOEntry(u"/d/"_ns, true, false, nullptr, FileOf("R"), FileOf("T"),
                                 FileOf("R/d"), InfoOf(PR_FILE_DIRECTORY, 0, 0, 0), true, nullptr);
  // The source vanished after it was looked up: the move fails.
  RefPtr<nsWebserverFileIOEntry> source =
      new nsWebserverFileIOEntry(u"/s/"_ns, true, false, nullptr, FileOf("R"), FileOf("T"),
                                 FileOf("R/s"), InfoOf(PR_FILE_DIRECTORY, 0, 0, 0), true, nullptr);
  ASSERT_EQ(NS_OK, transaction->Delete(u"/d/"_ns, AsEntry(destination)));
  ASSERT_EQ(NS_OK, transaction->Move(u"/s/"_ns, u"/d/"_ns, AsEntry(source), AsEntry(destination)));
  EXPECT_NE(NS_OK, transaction->Commit());
  EXPECT_EQ("old", ReadWholeFile(PathOf("R/d/e/f")));
  EXPECT_EQ(0u, Records());
}

// A replacement whose set-aside cannot be recorded is refused before the
// destination changes: 507 for a full disk, 500 otherwise. A removal that
// nothing replaces needs no record, and frees the room of a full disk.
TEST_F(SetAsideTest, ARefusedSetAsideLeavesTheDestination) {
  fs::create_directories(PathOf("R/s"));
  WriteWholeFile(PathOf("R/s/x"), "new");
  WriteWholeFile(PathOf("not-a-folder"), "");
  const struct {
    const char* temporary;  // null: the storage has none
    nsresult answer;
  } rows[] = {{"not-a-folder", NS_ERROR_FAILURE}, {nullptr, NS_ERROR_FAILURE}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.temporary ? row.temporary : "none");
    EXPECT_EQ(row.answer, ReplacingMove(row.temporary ? FileOf(row.temporary) : nullptr));
    EXPECT_EQ("old", ReadWholeFile(PathOf("R/d/e/f")));
    EXPECT_EQ("new", ReadWholeFile(PathOf("R/s/x")));
  }

  const std::string disk = PathOf("disk");
  OnTmpfs(disk, 256, [&] {
    fs::create_directories(disk + "/R/d/e");
    fs::create_directories(disk + "/R/s");
    fs::create_directories(disk + "/T");
    WriteWholeFile(disk + "/R/d/e/f", std::string(64 << 10, 'o'));
    WriteWholeFile(disk + "/R/s/x", "new");
    FillUp(disk);
    mRoot = "disk/R";
    CHECK_THAT(ReplacingMove(FileOf("disk/T")) == NS_ERROR_FILE_NO_DEVICE_SPACE);
    CHECK_THAT(ReadWholeFile(disk + "/R/d/e/f") == std::string(64 << 10, 'o'));
    CHECK_THAT(ReadWholeFile(disk + "/R/s/x") == "new");
    CHECK_THAT(fs::is_empty(disk + "/T"));
    const uint64_t before = FreeBytes(disk);
    CHECK_THAT(PlainDelete("d", FileOf("disk/T")) == NS_OK);
    CHECK_THAT(!fs::exists(disk + "/R/d"));
    CHECK_THAT(FreeBytes(disk) >= before + (64 << 10));
    CHECK_THAT(fs::is_empty(disk + "/T"));
    return std::string();
  });
}

// A folder that holds another mount (a bind mount of a folder, or of a
// file, of the same disk) cannot be removed whole: its removal is refused
// (403 to a client, not the 423 of a lock), and what is left of it, the mount with what it shows,
// stays where it was rather than in the staging folder out of every client's reach.
TEST_F(SetAsideTest, ADeletionOfAFolderHoldingAnotherMountPutsBackWhatStays) {
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder bound" : "a file bound");
    fs::remove_all(PathOf("R/g"));
    fs::remove_all(PathOf("outside"));
    fs::create_directories(PathOf("R/g/h"));
    fs::create_directories(PathOf("outside"));
    WriteWholeFile(PathOf("R/g/h/file"), "gone");
    WriteWholeFile(PathOf("outside/photo"), "keep");
    const std::string from = PathOf(folder ? "outside" : "outside/photo");
    const std::string at = PathOf(folder ? "R/g/h/bound" : "R/g/h/bound-photo");
    if (folder)
      fs::create_directories(at);
    else
      WriteWholeFile(at, "");
    const std::string shown = folder ? at + "/photo" : at;
    const vemto::test::ChildResult result = vemto::test::RunInChild(
        [&] {
          return ::unshare(CLONE_NEWNS) == 0 &&
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
        },
        [&]() -> std::string {
          CHECK_THAT(PlainDelete("g", FileOf("T")) == NS_ERROR_FILE_ACCESS_DENIED);
          CHECK_THAT(ReadWholeFile(shown) == "keep");
          CHECK_THAT(fs::is_empty(PathOf("T")));
          return std::string();
        });
    if (result.outcome == vemto::test::ChildOutcome::Unavailable)
      GTEST_SKIP() << "no private mount namespace";
    EXPECT_EQ(vemto::test::ChildOutcome::Passed, result.outcome) << result.fault;
    EXPECT_EQ("keep", ReadWholeFile(PathOf("outside/photo")));
  }
}

// With the temporary directory on another file system, what a replacement
// sets aside waits beside itself, with its record, under a hidden name:
// put back, discarded or settled at start-up like any other.
TEST_F(SetAsideTest, OnAnotherFileSystemTheSetAsideWaitsBesideItself) {
  const std::string other = PathOf("other");
  OnTmpfs(other, 1024, [&] {
    fs::remove(PathOf("T"));
    fs::create_directory_symlink(other, PathOf("T"));
    const auto hidden = [&] {
      std::vector<std::string> names;
      for (const auto& child : fs::directory_iterator(PathOf("R"))) {
        const std::string name = child.path().filename().string();
        if (name[0] == '.') names.push_back(name);
      }
      return names;
    };
    std::unique_ptr<SetAside> held;
    CHECK_THAT(SetAside::Make(FileOf("T"), FileOf("R/d"), held) == NS_OK);
    CHECK_THAT(!fs::exists(PathOf("R/d")));
    CHECK_THAT(hidden().size() == 1 && hidden()[0].ends_with(".webserverpartial"));
    held->Restore();
    CHECK_THAT(ReadWholeFile(PathOf("R/d/e/f")) == "old");
    CHECK_THAT(hidden().empty() && fs::is_empty(other));

    CHECK_THAT(SetAside::Make(FileOf("T"), FileOf("R/d"), held) == NS_OK);
    held->Discard();
    CHECK_THAT(!fs::exists(PathOf("R/d")));
    CHECK_THAT(hidden().empty() && fs::is_empty(other));

    // A removal goes out of its place beside itself, then goes whole.
    fs::create_directories(PathOf("R/g/h"));
    CHECK_THAT(SetAside::TakeAway(FileOf("T"), FileOf("R/g")) == NS_OK);
    CHECK_THAT(!fs::exists(PathOf("R/g")));
    CHECK_THAT(hidden().empty() && fs::is_empty(other));

    // Cut short after the rename, it goes at start-up; so does a set-aside
    // whose record lasted with it, whichever process made it.
    fs::create_directories(PathOf("R/g/h"));
    fs::rename(PathOf("R/g"), PathOf("R/.9-9.gone.webserverpartial"));
    fs::create_directories(PathOf("R/d/e"));
    WriteWholeFile(PathOf("R/d/e/f"), "old");
    CHECK_THAT(SetAside::Make(FileOf("T"), FileOf("R/d"), held) == NS_OK);
    (void)held.release();
    for (const std::string& name : hidden()) {
      if (name.ends_with(".aside.webserverpartial")) {
        fs::rename(PathOf("R/" + name), PathOf("R/.9-8.aside.webserverpartial"));
      }
    }
    SetAside::SettleStorage(FileOf("R"));
    CHECK_THAT(ReadWholeFile(PathOf("R/d/e/f")) == "old");
    CHECK_THAT(hidden().empty() && fs::is_empty(other));
    return std::string();
  });
}

// Every file a copy writes reaches the disk before the copy is answered:
// the staged copy is synced file by file, and its folders after them.
TEST_F(SetAsideTest, EveryFileOfACopiedFolderIsSynced) {
  const std::vector<std::string> files = {"a", "b/c", "b/d/e"};
  for (const std::string& file : files) {
    fs::create_directories(fs::path(PathOf("R/s/" + file)).parent_path());
    WriteWholeFile(PathOf("R/s/" + file), file);
  }
  RefPtr<nsWebserverIOTransactionManager> manager = new nsWebserverIOTransactionManager();
  nsCOMPtr<nsIWebserverIOTransaction> transaction;
  ASSERT_EQ(NS_OK, manager->CreateAnonymousTransaction(getter_AddRefs(transaction)));
  RefPtr<nsWebserverFileIOEntry> source = Entry("s", FileOf("T"));
  RefPtr<nsWebserverFileIOEntry> destination = Entry("c", FileOf("T"));
  SyncRecorder recorder;
  ASSERT_EQ(NS_OK, transaction->Copy(u"/c/"_ns, AsEntry(source), AsEntry(destination)));
  const std::vector<std::string> synced = recorder.Synced();
  ASSERT_EQ(NS_OK, transaction->Commit());
  for (const std::string& file : files) {
    EXPECT_TRUE(std::any_of(synced.begin(), synced.end(), [&](const std::string& path) {
      return path.ends_with("/" + file);
    })) << file;
    EXPECT_EQ(file, ReadWholeFile(PathOf("R/c/" + file)));
  }
  for (const std::string folder : {"b/d", "b"}) {
    EXPECT_TRUE(std::any_of(synced.begin(), synced.end(), [&](const std::string& path) {
      return path.ends_with("/" + folder);
    })) << folder;
  }
}

// A call the disk fails fails the change, which is then undone: each
// sync, rename, link, removal and mkdir of each change fails in turn, with
// the temporary directory on the data's file system and on one of its own.
// A link refused as by a file system without hard links changes nothing
// of the outcome. Whatever fails, the change answers a failure with the
// tree as it was, or
// success with the tree as the change makes it (a failure after it, of a
// record that goes), never a tree with neither the old nor the new; a
// start-up after it changes nothing more, and nothing is left hidden (but
// what a failed removal could not remove).
TEST_F(SetAsideTest, EachFailedCallFailsTheChangeWhole) {
  using Change = std::function<nsresult(nsIWebserverIOTransaction*, nsIFile*)>;
  const auto file = [&](const char* path, nsIFile* temporary) {
    RefPtr<nsWebserverFileIOEntry> entry = new nsWebserverFileIOEntry(
        NS_ConvertUTF8toUTF16(path), true, false, nullptr, FileOf(mRoot), temporary,
        FileOf(mRoot + path), InfoOf(PR_FILE_FILE, 3, 0, 0), true, nullptr);
    return nsCOMPtr<nsIWebserverIOEntry>(AsEntry(entry));
  };
  // A folder of another storage beside the temporary directory: on the
  // data's disk, or on the temporary directory's own.
  const auto distant = [&](nsIFile* temporary) {
    nsCOMPtr<nsIFile> disk;
    nsCOMPtr<nsIFile> folder;
    (void)temporary->GetParent(getter_AddRefs(disk));
    (void)disk->Clone(getter_AddRefs(folder));
    (void)folder->AppendNative("xs"_ns);
    RefPtr<nsWebserverFileIOEntry> entry =
        new nsWebserverFileIOEntry(u"/xs/"_ns, true, false, nullptr, disk, temporary, folder,
                                   InfoOf(PR_FILE_DIRECTORY, 0, 0, 0), true, nullptr);
    return nsCOMPtr<nsIWebserverIOEntry>(AsEntry(entry));
  };
  const struct {
    const char* name;
    Change change;
  } rows[] = {
      {"replacing move",
       [&](nsIWebserverIOTransaction* transaction, nsIFile* temporary) {
         nsresult rv = transaction->Delete(u"/d/"_ns, AsEntry(Entry("d", temporary)));
         return NS_SUCCEEDED(rv)
                    ? transaction->Move(u"/s/"_ns, u"/d/"_ns, AsEntry(Entry("s", temporary)),
                                        AsEntry(Entry("d", temporary)))
                    : rv;
       }},
      {"replacing copy",
       [&](nsIWebserverIOTransaction* transaction, nsIFile* temporary) {
         nsresult rv = transaction->Delete(u"/d/"_ns, AsEntry(Entry("d", temporary)));
         return NS_SUCCEEDED(rv) ? transaction->Copy(u"/d/"_ns, AsEntry(Entry("s", temporary)),
                                                     AsEntry(Entry("d", temporary)))
                                 : rv;
       }},
      {"put over a file",
       [&](nsIWebserverIOTransaction* transaction, nsIFile* temporary) {
         uint64_t written = 0;
         return transaction->Put(u"/d/e/f"_ns, file("/d/e/f", temporary).get(),
                                 StreamOf("put").get(), true, 0, UINT64_MAX, &written);
       }},
      {"move of a file over a file",
       [&](nsIWebserverIOTransaction* transaction, nsIFile* temporary) {
         return transaction->Move(u"/s/x"_ns, u"/d/e/f"_ns, file("/s/x", temporary).get(),
                                  file("/d/e/f", temporary).get());
       }},
      {"move of a folder over a file",
       [&](nsIWebserverIOTransaction* transaction, nsIFile* temporary) {
         return transaction->Move(u"/s/"_ns, u"/d/e/f"_ns, AsEntry(Entry("s", temporary)),
                                  file("/d/e/f", temporary).get());
       }},
      {"move of a folder from another storage over a folder",
       [&](nsIWebserverIOTransaction* transaction, nsIFile* temporary) {
         return transaction->Move(u"/xs/"_ns, u"/d/"_ns, distant(temporary).get(),
                                  AsEntry(Entry("d", temporary)));
       }},
      {"move over a folder",
       [&](nsIWebserverIOTransaction* transaction, nsIFile* temporary) {
         return transaction->Move(u"/s/"_ns, u"/d/"_ns, AsEntry(Entry("s", temporary)),
                                  AsEntry(Entry("d", temporary)));
       }},
      {"copy over a folder",
       [&](nsIWebserverIOTransaction* transaction, nsIFile* temporary) {
         return transaction->Copy(u"/d/"_ns, AsEntry(Entry("s", temporary)),
                                  AsEntry(Entry("d", temporary)));
       }},
      {"replacing move of a folder a storage below shows too",
       [&](nsIWebserverIOTransaction* transaction, nsIFile* temporary) {
         nsresult rv = transaction->Delete(u"/d/"_ns, AsEntry(Entry("d", temporary)));
         RefPtr<nsWebserverFileIOEntry> source = Entry("s", temporary);
         source->SetShownBelow(FileOf(mRoot + "-below/s"));
         return NS_SUCCEEDED(rv) ? transaction->Move(u"/s/"_ns, u"/d/"_ns, AsEntry(source),
                                                     AsEntry(Entry("d", temporary)))
                                 : rv;
       }},
      {"replacing copy of a folder a storage below shows too",
       [&](nsIWebserverIOTransaction* transaction, nsIFile* temporary) {
         nsresult rv = transaction->Delete(u"/d/"_ns, AsEntry(Entry("d", temporary)));
         RefPtr<nsWebserverFileIOEntry> source = Entry("s", temporary);
         source->SetShownBelow(FileOf(mRoot + "-below/s"));
         return NS_SUCCEEDED(rv)
                    ? transaction->Copy(u"/d/"_ns, AsEntry(source), AsEntry(Entry("d", temporary)))
                    : rv;
       }},
      {"delete",
       [&](nsIWebserverIOTransaction* transaction, nsIFile* temporary) {
         return transaction->Delete(u"/d/"_ns, AsEntry(Entry("d", temporary)));
       }},
      {"mkcol",
       [&](nsIWebserverIOTransaction* transaction, nsIFile* temporary) {
         return transaction->Mkcol(u"/m/"_ns, AsEntry(Entry("m", temporary)));
       }},
  };
  // The tree below the storage, and what is left hidden in it or in the
  // temporary directory.
  const auto state = [&](const std::string& root) {
    std::set<std::string> lines;
    for (auto item = fs::recursive_directory_iterator(PathOf(root));
         item != fs::recursive_directory_iterator(); ++item) {
      if (item->path().filename().string()[0] == '.') {  // never shown
        item.disable_recursion_pending();
        continue;
      }
      lines.insert(item->path().string().substr(PathOf(root).size()) + "=" +
                   (item->is_regular_file() ? ReadWholeFile(item->path().string()) : "/"));
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  };
  // The storage's tree and the other storage's folder (see `distant`).
  const auto view = [&](const std::string& root, const std::string& temporary) {
    const std::string distantFolder = fs::path(temporary).parent_path().string() + "/xs";
    return state(root) + "and\n" +
           (fs::exists(PathOf(distantFolder)) ? state(distantFolder) : std::string("none\n"));
  };
  const auto leftovers = [&](const std::string& root, const std::string& temporary) {
    size_t count = 0;
    for (const auto& item : fs::recursive_directory_iterator(PathOf(root))) {
      count += item.path().filename().string()[0] == '.';
    }
    return count + size_t(std::distance(fs::directory_iterator(PathOf(temporary)),
                                        fs::directory_iterator()));
  };
  const auto runAll = [&](const std::string& root, const std::string& temporary) -> std::string {
    mRoot = root;
    for (const auto& row : rows) {
      // EIO: a failing disk; a link refused with EPERM: a file system without
      // hard links, where a replaced file is renamed aside instead.
      std::vector<std::pair<SyncRecorder::Call, int>> failures;
      for (const SyncRecorder::Call call : SyncRecorder::kCalls) failures.push_back({call, EIO});
      failures.push_back({SyncRecorder::Call::kLink, EPERM});
      for (const auto& failure : failures) {
        // Named copies: clang 14 cannot capture a structured binding in a lambda.
        const SyncRecorder::Call call = failure.first;
        const int error = failure.second;
        const auto run = [&](size_t failing, std::string& before, std::string& after,
                             size_t& calls) {
          fs::remove_all(PathOf(root));
          fs::create_directories(PathOf(root + "/d/e"));
          fs::create_directories(PathOf(root + "/s"));
          WriteWholeFile(PathOf(root + "/d/e/f"), "old");
          WriteWholeFile(PathOf(root + "/s/x"), "new");
          // What a storage below holds of "s" (the rows that say so).
          fs::remove_all(PathOf(root + "-below"));
          fs::create_directories(PathOf(root + "-below/s/only"));
          WriteWholeFile(PathOf(root + "-below/s/x"), "hidden by x above");
          WriteWholeFile(PathOf(root + "-below/s/y"), "below");
          WriteWholeFile(PathOf(root + "-below/s/only/z"), "below");
          const std::string distantFolder = fs::path(temporary).parent_path().string() + "/xs";
          fs::remove_all(PathOf(distantFolder));
          fs::create_directories(PathOf(distantFolder));
          WriteWholeFile(PathOf(distantFolder + "/x"), "far");
          before = view(root, temporary);
          RefPtr<nsWebserverIOTransactionManager> manager = new nsWebserverIOTransactionManager();
          nsCOMPtr<nsIWebserverIOTransaction> transaction;
          nsresult rv = manager->CreateAnonymousTransaction(getter_AddRefs(transaction));
          SyncRecorder recorder;
          recorder.Fail(call, failing, error);
          if (NS_SUCCEEDED(rv)) rv = row.change(transaction, FileOf(temporary));
          if (NS_SUCCEEDED(rv)) rv = transaction->Commit();
          transaction = nullptr;
          calls = recorder.Count(call);
          after = view(root, temporary);
          return rv;
        };
        std::string old;
        std::string made;
        size_t calls = 0;
        const nsresult clean = run(0, old, made, calls);
        if (NS_FAILED(clean) || made == old) {
          return std::string(row.name) +
                 " failed without a failing call: " + std::to_string(uint32_t(clean)) +
                 " leaving " + made;
        }
        if (std::string_view(row.name).ends_with("below shows too") &&
            (made.find("/d/y=below\n") == std::string::npos ||
             made.find("/d/only/z=below\n") == std::string::npos)) {
          return std::string(row.name) + " left out what the storage below shows: " + made;
        }
        for (size_t failing = 1; failing <= calls; ++failing) {
          std::string before;
          std::string after;
          size_t count = 0;
          const nsresult rv = run(failing, before, after, count);
          const std::string where = std::string(row.name) + ": " + SyncRecorder::NameOf(call) +
                                    " " + std::to_string(failing) + " of " + std::to_string(calls) +
                                    " failing (errno " + std::to_string(error) + ") left ";
          if (!(NS_FAILED(rv) ? after == old : after == made)) return where + after;
          if (error == EPERM && NS_FAILED(rv)) return where + "a failure";
          if (call != SyncRecorder::Call::kUnlink && leftovers(root, temporary) != 0) {
            std::string names;
            for (const auto& item : fs::recursive_directory_iterator(PathOf(root))) {
              if (item.path().filename().string()[0] == '.') names += item.path().string() + " ";
            }
            for (const auto& item : fs::directory_iterator(PathOf(temporary))) {
              names += item.path().string() + " ";
            }
            return where + "hidden names " + names;
          }
          SetAside::SettleAll(FileOf(temporary));
          SetAside::SettleStorage(FileOf(root));
          if (view(root, temporary) != after) {
            return where + "after a start-up " + view(root, temporary);
          }
        }
      }
    }
    return std::string();
  };
  EXPECT_EQ("", runAll("R", "T"));
  const std::string other = PathOf("other");
  OnTmpfs(other, 1024, [&] {
    fs::create_directories(other + "/T");
    return runAll("R", "other/T");
  });
}

}  // namespace
