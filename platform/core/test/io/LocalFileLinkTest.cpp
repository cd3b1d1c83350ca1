// Copies and moves onto destinations that are symbolic links: whatever the
// link points at stays as it was, and the call fails.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "IoTestFixture.h"
#include "vemto/LocalFileTesting.h"

namespace {

namespace fs = std::filesystem;

// Every path under `root` with its type, mode and (for files and links)
// content or target, without following links.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode))
      what += fs::read_symlink(entry.path()).string();
    else if (S_ISREG(st.st_mode))
      what += IoTest::ReadFile(path);
    entries[path] = what;
  }
  return entries;
}

enum class Way {
  Copy,
  Move,           // a rename on one file system
  MoveByCopying,  // the copy that a move across file systems makes (forced)
  MoveAcross,     // a real second file system
};

const char* NameOf(Way way) {
  switch (way) {
    case Way::Copy:
      return "copy";
    case Way::Move:
      return "move";
    case Way::MoveByCopying:
      return "move by copying";
    case Way::MoveAcross:
      return "move across file systems";
  }
  return "?";
}

struct LinkCase {
  const char* what;
  bool sourceIsDirectory;
  // Made under the destination folder before the call; "item" is the name
  // the source arrives under.
  void (*makeDestination)(const std::string& dest, const std::string& outside);
};

void LinkToFile(const std::string& dest, const std::string& outside) {
  ASSERT_EQ(0, symlink((outside + "/victim.txt").c_str(), (dest + "/item").c_str()));
}
void LinkToDirectory(const std::string& dest, const std::string& outside) {
  ASSERT_EQ(0, symlink((outside + "/victimdir").c_str(), (dest + "/item").c_str()));
}
void DanglingLink(const std::string& dest, const std::string& outside) {
  ASSERT_EQ(0, symlink((outside + "/not-yet").c_str(), (dest + "/item").c_str()));
}
// A directory to merge into, holding a link where the source has a file.
void LinkInsideMergedDirectory(const std::string& dest, const std::string& outside) {
  ASSERT_EQ(0, mkdir((dest + "/item").c_str(), 0755));
  ASSERT_EQ(0, symlink((outside + "/victim.txt").c_str(), (dest + "/item/inner.txt").c_str()));
}

const LinkCase kCases[] = {
    {"file onto a link to a file", false, LinkToFile},
    {"file onto a link to a directory", false, LinkToDirectory},
    {"file onto a dangling link", false, DanglingLink},
    {"directory onto a link to a file", true, LinkToFile},
    {"directory onto a link to a directory", true, LinkToDirectory},
    {"directory onto a dangling link", true, DanglingLink},
    {"directory merged where a link stands", true, LinkInsideMergedDirectory},
};

class LocalFileLinkTest : public IoTest {
 protected:
  void TearDown() override {
    vemto::SetMoveAlwaysCopiesForTest(false);
    if (!mOther.empty()) fs::remove_all(mOther);
    IoTest::TearDown();
  }

  // Runs every case one way; `destRoot` is where destination and outside
  // folders go (the scratch folder or another file system).
  void RunCases(Way way, const std::string& destRoot) {
    for (const LinkCase& c : kCases) {
      SCOPED_TRACE(std::string(NameOf(way)) + ": " + c.what);
      const std::string base = std::to_string(mCases++);
      const std::string source = Scratch("src-" + base);
      const std::string dest = destRoot + "/dest-" + base;
      const std::string outside = destRoot + "/outside-" + base;
      ASSERT_EQ(0, mkdir(source.c_str(), 0755));
      ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
      ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
      ASSERT_EQ(0, mkdir((outside + "/victimdir").c_str(), 0755));
      WriteFile(outside + "/victim.txt", "outside");
      WriteFile(outside + "/victimdir/inner.txt", "outside too");
      std::string item = source + "/item";
      if (c.sourceIsDirectory) {
        ASSERT_EQ(0, mkdir(item.c_str(), 0755));
        WriteFile(item + "/inner.txt", "new bytes");
      } else {
        WriteFile(item, "new bytes");
      }
      c.makeDestination(dest, outside);
      const auto outsideBefore = Snapshot(outside);
      const auto sourceBefore = Snapshot(source);

      nsCOMPtr<nsIFile> file = FileAt(item);
      nsresult rv = way == Way::Copy ? file->CopyToNative(FileAt(dest), ""_ns)
                                     : file->MoveToNative(FileAt(dest), ""_ns);
      // A rename onto a full directory fails before any link is reached.
      const bool renamesOntoAFullDirectory =
          way == Way::Move && c.makeDestination == LinkInsideMergedDirectory;
      EXPECT_EQ(
          renamesOntoAFullDirectory ? NS_ERROR_FILE_DIR_NOT_EMPTY : NS_ERROR_FILE_ACCESS_DENIED,
          rv);
      EXPECT_EQ(outsideBefore, Snapshot(outside));
      EXPECT_EQ(sourceBefore, Snapshot(source));  // a failed move keeps its source
      EXPECT_FALSE(PathExists(outside + "/not-yet"));
      EXPECT_EQ(item, PathOf(file));
    }
  }

  static std::string PathOf(nsIFile* file) {
    nsAutoCString path;
    EXPECT_EQ(NS_OK, file->GetNativePath(path));
    return std::string(path.get(), path.Length());
  }

  std::string mOther;
  int mCases = 0;  // each case gets folders of its own
};

TEST_F(LocalFileLinkTest, CopyAndMoveNeverWriteThroughALinkAtTheDestination) {
  RunCases(Way::Copy, Scratch(""));
  RunCases(Way::Move, Scratch(""));
  vemto::SetMoveAlwaysCopiesForTest(true);
  RunCases(Way::MoveByCopying, Scratch(""));
}

TEST_F(LocalFileLinkTest, AcrossFileSystemsTooNothingIsWrittenThroughALink) {
  mOther = FolderOnAnotherFileSystem();
  if (mOther.empty()) GTEST_SKIP() << "no second writable file system";
  RunCases(Way::Copy, mOther);
  RunCases(Way::MoveAcross, mOther);
}

TEST_F(LocalFileLinkTest, ForcedCopyingMoveStillMovesAndMerges) {
  // The hook must exercise the real copy path, not just fail.
  ASSERT_EQ(0, mkdir(Scratch("tree").c_str(), 0755));
  WriteFile(Scratch("tree/f.txt"), "moved");
  ASSERT_EQ(0, mkdir(Scratch("dest").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Scratch("dest/tree").c_str(), 0755));
  WriteFile(Scratch("dest/tree/kept.txt"), "kept");
  vemto::SetMoveAlwaysCopiesForTest(true);
  nsCOMPtr<nsIFile> tree = FileAt(Scratch("tree"));
  ASSERT_EQ(NS_OK, tree->MoveToNative(FileAt(Scratch("dest")), ""_ns));
  EXPECT_EQ("moved", ReadFile(Scratch("dest/tree/f.txt")));
  EXPECT_EQ("kept", ReadFile(Scratch("dest/tree/kept.txt")));
  EXPECT_FALSE(PathExists(Scratch("tree")));
  EXPECT_EQ(Scratch("dest/tree"), PathOf(tree));
}

}  // namespace
