// The local file object against the real file system.
#include <prio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "IoTestFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsILocalFile.h"
#include "nsISimpleEnumerator.h"
#include "nsLocalFile.h"

namespace {

// Builds the string from the stored length, so a zero byte inside the path would show up in a
// comparison instead of cutting it short.
std::string PathOf(nsIFile* file) {
  nsAutoCString path;
  EXPECT_EQ(NS_OK, file->GetNativePath(path));
  return std::string(path.get(), path.Length());
}

// Uses lstat, so a link reports its own type and not its target's. The result holds type and
// permission bits together: callers apply S_ISREG and the like to the whole value, and mask with
// 0777 to compare permissions.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
  return st.st_mode;
}

// A null path marks input that must be refused, where there is no path to read back. Repeated and
// trailing slashes are dropped, but the root keeps its single one: "//" becomes "/" and not an
// empty path.
TEST_F(IoTest, PathsMustBeAbsoluteAndAreKeptTidy) {
  struct Case {
    const char* input;
    nsresult rv;
    const char* path;
  } cases[] = {
      {"/a/b", NS_OK, "/a/b"},
      {"/a//b/", NS_OK, "/a/b"},
      {"/a/b/", NS_OK, "/a/b"},
      {"//a", NS_OK, "/a"},
      {"/", NS_OK, "/"},
      {"//", NS_OK, "/"},
      {"/a/b.c d", NS_OK, "/a/b.c d"},
      {"relative/path", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
  };
  for (const auto& c : cases) {
    // A new object for each case, so no path from an earlier case can be read back.
    nsCOMPtr<nsILocalFile> file = do_CreateInstance("@mozilla.org/file/local;1");
    ASSERT_TRUE(file);
    EXPECT_EQ(c.rv, file->InitWithNativePath(nsDependentCString(c.input))) << c.input;
    if (c.path) {
      EXPECT_EQ(c.path, PathOf(file));
    }
  }
  nsCOMPtr<nsIFile> file;
  EXPECT_EQ(NS_ERROR_FILE_UNRECOGNIZED_PATH,
            NS_NewLocalFile(u"not/absolute"_ns, false, getter_AddRefs(file)));
  ASSERT_EQ(NS_OK, NS_NewLocalFile(u"/x/y\u00e9"_ns, false, getter_AddRefs(file)));
  EXPECT_EQ("/x/y\xc3\xa9", PathOf(file));  // UTF-16 in, UTF-8 on disk
  nsAutoString leaf;
  file->GetLeafName(leaf);
  EXPECT_TRUE(leaf.Equals(u"y\u00e9"_ns));

  // Step by step: "." drops out, "b/.." cancels, the double slash shrinks to one and "d/.."
  // cancels, which leaves /a/c. The test creates none of these folders.
  ASSERT_EQ(NS_OK, file->InitWithNativePath("/a/./b/../c//d/.."_ns));
  EXPECT_EQ(NS_OK, file->Normalize());
  EXPECT_EQ("/a/c", PathOf(file));
}

TEST_F(IoTest, AppendRefusesNamesThatLeaveTheDirectory) {
  nsCOMPtr<nsIFile> base = FileAt("/base");
  // One base object serves the whole loop, so its path is checked after each refusal: a failed
  // append must leave it as it was, or the next case would start from somewhere else. "d//" is
  // refused although "d/" is accepted further down.
  for (const char* bad : {"..", ".", "a/b", "", "/", "d//", "../", "/d"}) {
    EXPECT_EQ(NS_ERROR_FILE_UNRECOGNIZED_PATH, base->AppendNative(nsDependentCString(bad))) << bad;
    EXPECT_EQ("/base", PathOf(base));
  }
  EXPECT_EQ(NS_OK, base->Append(u"child"_ns));
  EXPECT_EQ("/base/child", PathOf(base));
  EXPECT_EQ(NS_OK, base->Append(u"d/"_ns));  // one trailing separator names the same folder
  EXPECT_EQ("/base/child/d", PathOf(base));

  // The relative form takes several components at once and drops ".". It refuses ".." even in
  // "x/../y", which would have stayed below /r, and unlike AppendNative it accepts an empty string
  // as no change.
  struct Case {
    const char* relative;
    nsresult rv;
    const char* path;
  } cases[] = {
      {"x/./y", NS_OK, "/r/x/y"},
      {"x/../y", NS_ERROR_FILE_UNRECOGNIZED_PATH, "/r"},
      {"..", NS_ERROR_FILE_UNRECOGNIZED_PATH, "/r"},
      {"/abs", NS_ERROR_FILE_UNRECOGNIZED_PATH, "/r"},
      {"", NS_OK, "/r"},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIFile> file = FileAt("/r");
    EXPECT_EQ(c.rv, file->AppendRelativeNativePath(nsDependentCString(c.relative))) << c.relative;
    EXPECT_EQ(c.path, PathOf(file)) << c.relative;
  }
}

TEST_F(IoTest, CreateIsExclusiveAndMakesMissingParents) {
  nsCOMPtr<nsIFile> file = FileAt(Scratch("a/b/c/file.txt"));
  ASSERT_EQ(NS_OK, file->Create(nsIFile::NORMAL_FILE_TYPE, 0640));
  EXPECT_TRUE(S_ISREG(ModeOf(Scratch("a/b/c/file.txt"))));
  EXPECT_TRUE(S_ISDIR(ModeOf(Scratch("a/b"))));
  // The file made above is still there, so a second create has to fail and not open or empty it.
  EXPECT_EQ(NS_ERROR_FILE_ALREADY_EXISTS, file->Create(nsIFile::NORMAL_FILE_TYPE, 0640));

  nsCOMPtr<nsIFile> dir = FileAt(Scratch("a/b"));
  EXPECT_EQ(NS_ERROR_FILE_ALREADY_EXISTS, dir->Create(nsIFile::DIRECTORY_TYPE, 0755));
  EXPECT_EQ(NS_ERROR_FILE_UNKNOWN_TYPE, FileAt(Scratch("odd"))->Create(7, 0644));

  nsCOMPtr<nsIFile> newDir = FileAt(Scratch("d/e"));
  ASSERT_EQ(NS_OK, newDir->Create(nsIFile::DIRECTORY_TYPE, 0700));
  // The usual umask values clear only group and other bits, and 0700 has none, so the mode can be
  // compared exactly.
  EXPECT_EQ(0700u, ModeOf(Scratch("d/e")) & 0777);
}

TEST_F(IoTest, MissingFilesAnswerNotFound) {
  nsCOMPtr<nsIFile> missing = FileAt(Scratch("missing"));
  // The destination exists, so not-found from the copy and the move can only be about the source.
  nsCOMPtr<nsIFile> dest = FileAt(Scratch(""));
  // Starts as true, so the false below has to come from Exists itself. The failing calls further
  // down share the flag and must not turn it back to true.
  bool flag = true;
  EXPECT_EQ(NS_OK, missing->Exists(&flag));
  EXPECT_FALSE(flag);
  int64_t size;
  PRTime time;
  uint32_t perms;
  nsCOMPtr<nsISimpleEnumerator> entries;
  // A braced list is evaluated from left to right, so the calls run in the order written and their
  // results are compared afterwards.
  const std::vector<std::pair<const char*, nsresult>> results = {
      {"GetFileSize", missing->GetFileSize(&size)},
      {"GetLastModifiedTime", missing->GetLastModifiedTime(&time)},
      {"GetPermissions", missing->GetPermissions(&perms)},
      {"IsDirectory", missing->IsDirectory(&flag)},
      {"IsFile", missing->IsFile(&flag)},
      {"IsReadable", missing->IsReadable(&flag)},
      {"Remove", missing->Remove(false)},
      {"CopyTo", missing->CopyToNative(dest, "copy"_ns)},
      {"MoveTo", missing->MoveToNative(dest, "moved"_ns)},
      {"GetDirectoryEntries", missing->GetDirectoryEntries(getter_AddRefs(entries))},
      {"SetFileSize", missing->SetFileSize(1)},
  };
  for (const auto& [what, rv] : results) EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, rv) << what;
  EXPECT_FALSE(flag);
}

TEST_F(IoTest, RecursiveRemoveLeavesTheTargetsOfLinksAlone) {
  WriteFile(Scratch("outside.txt"), "keep");
  ASSERT_EQ(NS_OK, FileAt(Scratch("outdir/inner"))->Create(nsIFile::DIRECTORY_TYPE, 0755));
  WriteFile(Scratch("outdir/inner/f"), "keep too");
  ASSERT_EQ(NS_OK, FileAt(Scratch("tree/sub/deeper"))->Create(nsIFile::DIRECTORY_TYPE, 0755));
  WriteFile(Scratch("tree/sub/file"), "x");
  // One link leads to a folder and one to a file, at different depths. A removal that followed
  // dirlink would delete outdir/inner/f, which the checks below read again.
  ASSERT_EQ(0, symlink(Scratch("outdir").c_str(), Scratch("tree/sub/dirlink").c_str()));
  ASSERT_EQ(0, symlink(Scratch("outside.txt").c_str(), Scratch("tree/filelink").c_str()));

  nsCOMPtr<nsIFile> tree = FileAt(Scratch("tree"));
  EXPECT_EQ(NS_ERROR_FILE_DIR_NOT_EMPTY, tree->Remove(false));
  ASSERT_EQ(NS_OK, tree->Remove(true));
  EXPECT_FALSE(PathExists(Scratch("tree")));
  EXPECT_EQ("keep", ReadFile(Scratch("outside.txt")));
  EXPECT_EQ("keep too", ReadFile(Scratch("outdir/inner/f")));

  // A link named directly is removed itself.
  ASSERT_EQ(0, symlink(Scratch("outdir").c_str(), Scratch("link").c_str()));
  nsCOMPtr<nsIFile> link = FileAt(Scratch("link"));
  bool isLink = false;
  EXPECT_EQ(NS_OK, link->IsSymlink(&isLink));
  EXPECT_TRUE(isLink);
  nsAutoCString target;
  EXPECT_EQ(NS_OK, link->GetNativeTarget(target));
  EXPECT_EQ(Scratch("outdir"), std::string(target.get()));
  // Recursion is asked for on purpose: this is the call that would empty outdir if the link were
  // taken for the folder it points to.
  ASSERT_EQ(NS_OK, link->Remove(true));
  EXPECT_FALSE(PathExists(Scratch("link")));
  EXPECT_EQ("keep too", ReadFile(Scratch("outdir/inner/f")));
}

TEST_F(IoTest, MoveRenamesAndMovesAcrossDirectories) {
  WriteFile(Scratch("one.txt"), "1");
  ASSERT_EQ(NS_OK, FileAt(Scratch("other"))->Create(nsIFile::DIRECTORY_TYPE, 0755));
  nsCOMPtr<nsIFile> file = FileAt(Scratch("one.txt"));

  // A null parent stands for the file's present folder, which makes this a plain rename.
  ASSERT_EQ(NS_OK, file->MoveTo(nullptr, u"renamed.txt"_ns));
  EXPECT_EQ(Scratch("renamed.txt"), PathOf(file));  // the object follows the file
  EXPECT_FALSE(PathExists(Scratch("one.txt")));

  // An empty name keeps the present one, so only the folder changes.
  ASSERT_EQ(NS_OK, file->MoveToNative(FileAt(Scratch("other")), ""_ns));
  EXPECT_EQ(Scratch("other/renamed.txt"), PathOf(file));
  EXPECT_EQ("1", ReadFile(Scratch("other/renamed.txt")));

  // Neither new nor new/parent exists yet; the move creates both on the way.
  ASSERT_EQ(NS_OK, file->MoveToNative(FileAt(Scratch("new/parent")), "deep.txt"_ns));
  EXPECT_EQ("1", ReadFile(Scratch("new/parent/deep.txt")));

  nsCOMPtr<nsIFile> dir = FileAt(Scratch("new"));
  // A folder cannot move below itself. The two refusals after it cover a new name that contains a
  // slash and a destination that is a plain file; the last check shows that the tree survived all
  // three.
  EXPECT_EQ(NS_ERROR_FILE_COPY_OR_MOVE_FAILED,
            dir->MoveToNative(FileAt(Scratch("new/parent")), "inside"_ns));
  EXPECT_EQ(NS_ERROR_FILE_UNRECOGNIZED_PATH, dir->MoveToNative(nullptr, "../up"_ns));
  WriteFile(Scratch("plain"), "");
  EXPECT_EQ(NS_ERROR_FILE_DESTINATION_NOT_DIR, dir->MoveToNative(FileAt(Scratch("plain")), ""_ns));
  EXPECT_TRUE(PathExists(Scratch("new/parent/deep.txt")));
}

TEST_F(IoTest, MoveAcrossFileSystemsCopiesThenRemoves) {
  std::string other = FolderOnAnotherFileSystem();
  if (other.empty()) GTEST_SKIP() << "no second writable file system";

  ASSERT_EQ(NS_OK, FileAt(Scratch("tree/sub"))->Create(nsIFile::DIRECTORY_TYPE, 0755));
  WriteFile(Scratch("tree/sub/f.txt"), "across");
  nsCOMPtr<nsIFile> tree = FileAt(Scratch("tree"));
  nsresult rv = tree->MoveToNative(FileAt(other), "moved"_ns);
  // The results are gathered before the folder is removed, since the checks would otherwise look
  // at files already gone. It lies outside the temporary profile, so TearDown would not clear it
  // away.
  std::string moved = ReadFile(other + "/moved/sub/f.txt");
  bool sourceLeft = PathExists(Scratch("tree"));
  std::string newPath = PathOf(tree);
  FileAt(other)->Remove(true);
  EXPECT_EQ(NS_OK, rv);
  EXPECT_EQ("across", moved);
  EXPECT_FALSE(sourceLeft);
  EXPECT_EQ(other + "/moved", newPath);
}

TEST_F(IoTest, CopyOfADirectoryTreeKeepsContentModesAndLinks) {
  ASSERT_EQ(NS_OK, FileAt(Scratch("src/a/b"))->Create(nsIFile::DIRECTORY_TYPE, 0755));
  WriteFile(Scratch("src/top.txt"), "top");
  WriteFile(Scratch("src/a/b/leaf.txt"), "leaf");
  // chmod is not subject to the umask, so the source has exactly 0640. That differs from the
  // common 0644, so a copy that just took default permissions would be noticed.
  ASSERT_EQ(0, chmod(Scratch("src/a/b/leaf.txt").c_str(), 0640));
  // A relative target is resolved from the folder that holds the link. Copied unchanged, it
  // therefore finds the top.txt beside it in the new tree.
  ASSERT_EQ(0, symlink("top.txt", Scratch("src/rel-link").c_str()));

  nsCOMPtr<nsIFile> src = FileAt(Scratch("src"));
  ASSERT_EQ(NS_OK, src->CopyTo(FileAt(Scratch("dest")), u"copy"_ns));
  EXPECT_EQ("top", ReadFile(Scratch("dest/copy/top.txt")));
  EXPECT_EQ("leaf", ReadFile(Scratch("dest/copy/a/b/leaf.txt")));
  EXPECT_EQ(0640u, ModeOf(Scratch("dest/copy/a/b/leaf.txt")) & 0777);
  EXPECT_TRUE(S_ISLNK(ModeOf(Scratch("dest/copy/rel-link"))));
  EXPECT_EQ("top", ReadFile(Scratch("dest/copy/rel-link")));  // still points within the copy
  EXPECT_EQ("leaf", ReadFile(Scratch("src/a/b/leaf.txt")));   // the source stays

  // The destination lies inside the source, where a recursive copy could go on to copy its own
  // output.
  EXPECT_EQ(NS_ERROR_FILE_COPY_OR_MOVE_FAILED, src->CopyToNative(FileAt(Scratch("src/a")), ""_ns));

  nsCOMPtr<nsIFile> single = FileAt(Scratch("src/top.txt"));
  ASSERT_EQ(NS_OK, single->CopyToNative(nullptr, "twin.txt"_ns));
  EXPECT_EQ("top", ReadFile(Scratch("src/twin.txt")));
  EXPECT_EQ(Scratch("src/top.txt"), PathOf(single));  // a copy leaves the object where it was
}

TEST_F(IoTest, AttributesReadBackWhatWasSet) {
  std::string path = Scratch("attrs.bin");
  WriteFile(path, "12345");
  nsCOMPtr<nsIFile> file = FileAt(path);

  ASSERT_EQ(NS_OK, file->SetPermissions(0600));
  uint32_t perms = 0;
  EXPECT_EQ(NS_OK, file->GetPermissions(&perms));
  EXPECT_EQ(0600u, perms);
  EXPECT_EQ(0600u, ModeOf(path) & 0777);

  ASSERT_EQ(NS_OK, file->SetFileSize(9));
  // Growing from 5 to 9 bytes fills the gap with four zeros. The explicit length is needed because
  // a string built from the bare literal would end at the first zero.
  EXPECT_EQ(std::string("12345\0\0\0\0", 9), ReadFile(path));
  ASSERT_EQ(NS_OK, file->SetFileSize(2));
  int64_t size = 0;
  EXPECT_EQ(NS_OK, file->GetFileSize(&size));
  EXPECT_EQ(2, size);
  EXPECT_EQ(NS_ERROR_INVALID_ARG, file->SetFileSize(-1));

  // Splits into 1234567890 seconds and 123 milliseconds. The value read back must still have the
  // 123, while st_mtime shows the whole seconds alone.
  const PRTime when = 1234567890123;  // milliseconds
  ASSERT_EQ(NS_OK, file->SetLastModifiedTime(when));
  PRTime read = 0;
  EXPECT_EQ(NS_OK, file->GetLastModifiedTime(&read));
  EXPECT_EQ(when, read);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(1234567890, st.st_mtime);

  bool flag = false;
  EXPECT_EQ(NS_OK, file->IsFile(&flag));
  EXPECT_TRUE(flag);
  EXPECT_EQ(NS_OK, file->IsDirectory(&flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(NS_OK, file->IsHidden(&flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(NS_OK, FileAt("/dev/null")->IsSpecial(&flag));
  EXPECT_TRUE(flag);
  // size still holds 2 from the truncated file, so the zero has to be written by this call.
  EXPECT_EQ(NS_OK, FileAt(Scratch(""))->GetFileSize(&size));
  EXPECT_EQ(0, size);  // directories report no size
  int64_t space = 0;
  EXPECT_EQ(NS_OK, file->GetDiskSpaceAvailable(&space));
  EXPECT_GT(space, 0);
}

// "/a/bc" begins with the text "/a/b" but is a sibling, so comparing bare prefixes would give the
// wrong answer. A folder does not contain itself, and the root needs care because its path already
// ends in the separator.
TEST_F(IoTest, ContainsComparesWholeComponents) {
  struct Case {
    const char* dir;
    const char* other;
    bool contained;
  } cases[] = {
      {"/a/b", "/a/b/c", true}, {"/a/b", "/a/b/c/d", true}, {"/a/b", "/a/bc", false},
      {"/a/b", "/a/b", false},  {"/a/b", "/a", false},      {"/", "/x", true},
  };
  for (const auto& c : cases) {
    // Starts from the opposite answer, so a call that succeeds without writing its result fails
    // the check.
    bool result = !c.contained;
    EXPECT_EQ(NS_OK, FileAt(c.dir)->Contains(FileAt(c.other), &result));
    EXPECT_EQ(c.contained, result) << c.dir << " " << c.other;
  }
}

TEST_F(IoTest, DirectoryEntriesListChildrenInNameOrder) {
  // Written out of order, so that sorted output is not just creation order. The dot sorts before
  // letters, and the folder "sub" takes its place by name among the files.
  for (const char* name : {"b.txt", "a.txt", ".hidden"}) WriteFile(Scratch(name), name);
  ASSERT_EQ(NS_OK, FileAt(Scratch("sub"))->Create(nsIFile::DIRECTORY_TYPE, 0755));
  nsCOMPtr<nsISimpleEnumerator> entries;
  ASSERT_EQ(NS_OK, FileAt(Scratch(""))->GetDirectoryEntries(getter_AddRefs(entries)));
  std::vector<std::string> names;
  bool more = false;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    ASSERT_EQ(NS_OK, entries->GetNext(getter_AddRefs(item)));
    nsCOMPtr<nsIFile> child = do_QueryInterface(item);
    ASSERT_TRUE(child);
    nsAutoCString leaf;
    child->GetNativeLeafName(leaf);
    names.emplace_back(leaf.get());
    nsCOMPtr<nsIFile> parent;
    child->GetParent(getter_AddRefs(parent));
    bool same = false;
    // Scratch("") ends in a slash that the parent's path lacks; the two compare equal because the
    // slash is dropped when the path is set.
    parent->Equals(FileAt(Scratch("")), &same);
    EXPECT_TRUE(same);
  }
  EXPECT_EQ((std::vector<std::string>{".hidden", "a.txt", "b.txt", "sub"}), names);
  EXPECT_EQ(NS_ERROR_FILE_NOT_DIRECTORY,
            FileAt(Scratch("a.txt"))->GetDirectoryEntries(getter_AddRefs(entries)));
}

TEST_F(IoTest, CloneParentAndDescriptor) {
  nsCOMPtr<nsIFile> file = FileAt(Scratch("desc.txt"));
  nsCOMPtr<nsIFile> clone;
  ASSERT_EQ(NS_OK, file->Clone(getter_AddRefs(clone)));
  clone->AppendNative("below"_ns);
  EXPECT_EQ(Scratch("desc.txt"), PathOf(file));  // independent copies

  nsCOMPtr<nsIFile> root = FileAt("/");
  nsCOMPtr<nsIFile> parent;
  // The root answers with success and a null parent, so code that walks upwards has to test the
  // pointer and not just the result.
  EXPECT_EQ(NS_OK, root->GetParent(getter_AddRefs(parent)));
  EXPECT_FALSE(parent);

  PRFileDesc* fd = nullptr;
  // The file does not exist yet, so the create flag is needed. The descriptor belongs to the
  // caller, who closes it before the content is read back.
  ASSERT_EQ(NS_OK, file->OpenNSPRFileDesc(PR_WRONLY | PR_CREATE_FILE, 0644, &fd));
  ASSERT_NE(nullptr, fd);
  EXPECT_EQ(5, PR_Write(fd, "nspr!", 5));
  EXPECT_EQ(PR_SUCCESS, PR_Close(fd));
  EXPECT_EQ("nspr!", ReadFile(Scratch("desc.txt")));
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND,
            FileAt(Scratch("no/such"))->OpenNSPRFileDesc(PR_RDONLY, 0, &fd));
}

}  // namespace
