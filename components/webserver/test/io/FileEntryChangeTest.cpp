// The file entry's changes over two real storages: "rw", which takes
// writes, over "ro", which must not change and hides its paths by deletion
// markers in "rw".
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "IoTestSupport.h"
#include "SyncRecorder.h"
#include "io/entry/nsWebserverNoExistsEntry.h"
#include "io/nsWebserverFileIOProvider.h"
#include "io/transaction/CommitUndo.h"
#include "vemto/StreamUtils.h"

namespace {

namespace fs = std::filesystem;

class FileEntryChangeTest : public IoTest {
 public:  // the rows of a table reach the entries too
  void SetUp() override {
    IoTest::SetUp();
    fs::create_directories(PathOf("rw"));
    fs::create_directories(PathOf("ro"));
  }

  // The entry of `relative` in the storage `root`, as its provider makes it.
  RefPtr<nsWebserverFileIOEntry> Entry(const std::string& root, const std::string& relative,
                                       bool writable, nsIWebserverIOEntry* delegate = nullptr,
                                       nsIWebserverIOEntry* marker = nullptr) {
    nsCOMPtr<nsIFile> file = FileOf(root + "/" + relative);
    PRFileInfo64 info;
    bool exists = false;
    EXPECT_EQ(NS_OK, nsWebserverFileIOProvider::OpenFileInfo64(file, info, exists));
    nsString path;
    path.AppendASCII(("/" + relative).c_str());
    return new nsWebserverFileIOEntry(path, exists, false, delegate, FileOf(root), nullptr, file,
                                      info, writable, marker);
  }

  // A path of "ro" as the storage tree resolves it: writes go to the same
  // path of "rw", its deletion marker lies there too.
  RefPtr<nsWebserverFileIOEntry> Layered(const std::string& relative) {
    mDelegate = Entry("rw", relative, true);
    mMarker = Entry("rw", relative + ".webserverdeleted", true);
    return Entry("ro", relative, false, AsEntry(mDelegate), AsEntry(mMarker));
  }

  bool Exists(const std::string& name) const {
    return fs::exists(fs::symlink_status(PathOf(name)));
  }

  RefPtr<nsWebserverFileIOEntry> mDelegate;
  RefPtr<nsWebserverFileIOEntry> mMarker;
};

bool ExistsFlag(nsIWebserverIOEntry* entry) {
  bool exists = false;
  EXPECT_EQ(NS_OK, entry->GetExists(&exists));
  return exists;
}

TEST_F(FileEntryChangeTest, DeleteOfAWritableDirectoryRemovesItWithItsContents) {
  fs::create_directories(PathOf("rw/d/sub"));
  WriteWholeFile(PathOf("rw/d/sub/x.txt"), "x");
  RefPtr<nsWebserverFileIOEntry> entry = Entry("rw", "d", true);
  ASSERT_EQ(NS_OK, entry->Delete());
  EXPECT_FALSE(Exists("rw/d"));
  EXPECT_FALSE(ExistsFlag(AsEntry(entry)));
}

TEST_F(FileEntryChangeTest, DeleteInAStorageThatMustNotChangeMakesAMarkerOfTheSameKind) {
  fs::create_directories(PathOf("ro/a/c"));
  WriteWholeFile(PathOf("ro/a/b.txt"), "keep");

  ASSERT_EQ(NS_OK, Layered("a/b.txt")->Delete());
  EXPECT_TRUE(fs::is_regular_file(PathOf("rw/a/b.txt.webserverdeleted")));
  EXPECT_EQ("keep", ReadWholeFile(PathOf("ro/a/b.txt")));

  ASSERT_EQ(NS_OK, Layered("a/c")->Delete());
  EXPECT_TRUE(fs::is_directory(PathOf("rw/a/c.webserverdeleted")));
  EXPECT_TRUE(fs::is_directory(PathOf("ro/a/c")));

  // Without a marker entry nothing can stand for the removal.
  EXPECT_EQ(NS_ERROR_FAILURE, Entry("ro", "a/b.txt", false)->Delete());
}

// A file written over a deleted path takes its marker's place; a directory
// made there keeps it, so that what storages below hold at the path stays
// out of the new directory.
TEST_F(FileEntryChangeTest, WritingAFileRemovesItsMarkerAndADirectoryKeepsIt) {
  struct Row {
    const char* name;
    nsresult (*change)(nsWebserverFileIOEntry*);
    bool makesDirectory;
  };
  const Row kRows[] = {
      {"put",
       [](nsWebserverFileIOEntry* e) {
         uint64_t written = 0;
         return e->Put(StreamOf("new").get(), 0, NS_STREAM_WHOLE, &written);
       },
       false},
      {"mkcol", [](nsWebserverFileIOEntry* e) { return e->Mkcol(); }, true},
      {"createFile", [](nsWebserverFileIOEntry* e) { return e->CreateFile(); }, false},
  };
  for (const Row& row : kRows) {
    for (bool markerIsDirectory : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (markerIsDirectory ? " over a marker directory" : ""));
      fs::remove_all(PathOf("rw/m"));
      fs::create_directories(PathOf("rw/m"));
      if (markerIsDirectory) {
        fs::create_directories(PathOf("rw/m/t.webserverdeleted/inner"));
        WriteWholeFile(PathOf("rw/m/t.webserverdeleted/inner/f"), "f");
      } else {
        WriteWholeFile(PathOf("rw/m/t.webserverdeleted"), "");
      }
      RefPtr<nsWebserverFileIOEntry> entry = Entry("rw", "m/t", true);
      ASSERT_EQ(NS_OK, row.change(entry));
      EXPECT_EQ(row.makesDirectory, Exists("rw/m/t.webserverdeleted"));
      EXPECT_EQ(row.makesDirectory, fs::is_directory(PathOf("rw/m/t")));
      EXPECT_TRUE(ExistsFlag(AsEntry(entry)));
    }
  }
}

TEST_F(FileEntryChangeTest, MkcolOfAnExistingDirectoryChangesNothing) {
  fs::create_directories(PathOf("rw/d"));
  WriteWholeFile(PathOf("rw/d/x"), "x");
  EXPECT_EQ(NS_ERROR_FILE_ALREADY_EXISTS, Entry("rw", "d", true)->Mkcol());
  EXPECT_EQ("x", ReadWholeFile(PathOf("rw/d/x")));
}

TEST_F(FileEntryChangeTest, MkcolAndCreateFileInAStorageThatMustNotChangeGoToTheDelegate) {
  RefPtr<nsWebserverFileIOEntry> file = Layered("new.txt");
  ASSERT_EQ(NS_OK, file->CreateFile());
  EXPECT_TRUE(fs::is_regular_file(PathOf("rw/new.txt")));
  EXPECT_FALSE(Exists("ro/new.txt"));

  RefPtr<nsWebserverFileIOEntry> directory = Layered("newdir");
  ASSERT_EQ(NS_OK, directory->Mkcol());
  EXPECT_TRUE(fs::is_directory(PathOf("rw/newdir")));
  EXPECT_FALSE(Exists("ro/newdir"));
}

TEST_F(FileEntryChangeTest, CopyOfAFileOntoAFileEntryCopiesItAndKeepsTheSource) {
  const std::string bytes = Bytes(70000);
  WriteWholeFile(PathOf("rw/src.bin"), bytes);
  fs::create_directories(PathOf("rw/d"));
  RefPtr<nsWebserverFileIOEntry> destination = Entry("rw", "d/copy.bin", true);
  ASSERT_EQ(NS_OK, Entry("rw", "src.bin", true)->Copy(AsEntry(destination)));
  EXPECT_EQ(bytes, ReadWholeFile(PathOf("rw/d/copy.bin")));
  EXPECT_EQ(bytes, ReadWholeFile(PathOf("rw/src.bin")));
  EXPECT_TRUE(ExistsFlag(AsEntry(destination)));

  // A destination that only delegates receives the copy in its delegate.
  WriteWholeFile(PathOf("ro/other.bin"), "ro");
  ASSERT_EQ(NS_OK, Entry("rw", "src.bin", true)->Copy(AsEntry(Layered("other.bin"))));
  EXPECT_EQ(bytes, ReadWholeFile(PathOf("rw/other.bin")));
  EXPECT_EQ("ro", ReadWholeFile(PathOf("ro/other.bin")));
}

TEST_F(FileEntryChangeTest, CopyOntoAnotherKindOfEntryAnswersItsPut) {
  WriteWholeFile(PathOf("rw/src.txt"), "abc");
  RefPtr<nsWebserverNoExistsEntry> nowhere = new nsWebserverNoExistsEntry(u"/x"_ns, nullptr);
  EXPECT_EQ(NS_ERROR_FAILURE, Entry("rw", "src.txt", true)->Copy(nowhere));
}

TEST_F(FileEntryChangeTest, MoveOfAStagingFileReplacesTheDestination) {
  WriteWholeFile(PathOf("rw/staged"), "new bytes");
  WriteWholeFile(PathOf("rw/dest.txt"), "old");
  WriteWholeFile(PathOf("rw/dest.txt.webserverdeleted"), "");
  RefPtr<nsWebserverFileIOEntry> source = Entry("rw", "staged", true);
  RefPtr<nsWebserverFileIOEntry> destination = Entry("rw", "dest.txt", true);
  ASSERT_EQ(NS_OK, source->Move(AsEntry(destination)));
  EXPECT_EQ("new bytes", ReadWholeFile(PathOf("rw/dest.txt")));
  EXPECT_FALSE(Exists("rw/staged"));
  EXPECT_FALSE(Exists("rw/dest.txt.webserverdeleted"));
  EXPECT_FALSE(ExistsFlag(AsEntry(source)));
  EXPECT_TRUE(ExistsFlag(AsEntry(destination)));
}

// A whole commit that fails takes back the files it placed over paths the
// client had deleted from the storage below: their deletion markers are
// made again, and the read-only files stay deleted; a file it replaced in
// the writable storage holds its old bytes again.
TEST_F(FileEntryChangeTest, AWholeCommitTakenBackMakesTheMarkersItTookAwayAgain) {
  WriteWholeFile(PathOf("ro/x.txt"), "read-only");
  WriteWholeFile(PathOf("rw/x.txt.webserverdeleted"), "");
  WriteWholeFile(PathOf("rw/w.txt"), "old");
  WriteWholeFile(PathOf("rw/staged-x"), "new x");
  WriteWholeFile(PathOf("rw/staged-w"), "new w");
  vemto::webserver::CommitUndo undo;
  {
    const vemto::webserver::CommitUndo::Use noted(undo);
    ASSERT_EQ(NS_OK, Entry("rw", "staged-x", true)->Move(AsEntry(Layered("x.txt"))));
    ASSERT_EQ(NS_OK, Entry("rw", "staged-w", true)->Move(AsEntry(Entry("rw", "w.txt", true))));
  }
  EXPECT_FALSE(Exists("rw/x.txt.webserverdeleted"));
  EXPECT_EQ("new x", ReadWholeFile(PathOf("rw/x.txt")));
  EXPECT_TRUE(undo.Undo());
  EXPECT_TRUE(fs::is_regular_file(PathOf("rw/x.txt.webserverdeleted")));
  EXPECT_FALSE(Exists("rw/x.txt"));
  EXPECT_EQ("old", ReadWholeFile(PathOf("rw/w.txt")));
  EXPECT_EQ("read-only", ReadWholeFile(PathOf("ro/x.txt")));
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(PathOf("rw"))) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ((std::set<std::string>{"w.txt", "x.txt.webserverdeleted"}), names);
}

TEST_F(FileEntryChangeTest, AMoveOntoANameNearTheLengthLimitStillRenames) {
  // No room for the hidden sibling's longer name: one file system needs none.
  const std::string name(250, 'n');
  WriteWholeFile(PathOf("rw/staged"), "bytes");
  ASSERT_EQ(NS_OK, Entry("rw", "staged", true)->Move(AsEntry(Entry("rw", name, true))));
  EXPECT_EQ("bytes", ReadWholeFile(PathOf("rw/" + name)));
}

TEST_F(FileEntryChangeTest, MoveOutOfAStorageThatMustNotChangeCopiesAndLeavesAMarker) {
  WriteWholeFile(PathOf("ro/a.txt"), "moved");
  ASSERT_EQ(NS_OK, Layered("a.txt")->Move(AsEntry(Entry("rw", "b.txt", true))));
  EXPECT_EQ("moved", ReadWholeFile(PathOf("rw/b.txt")));
  EXPECT_EQ("moved", ReadWholeFile(PathOf("ro/a.txt")));
  EXPECT_TRUE(fs::is_regular_file(PathOf("rw/a.txt.webserverdeleted")));

  // Without a marker entry: refused before anything is copied.
  EXPECT_EQ(NS_ERROR_FAILURE,
            Entry("ro", "a.txt", false)->Move(AsEntry(Entry("rw", "c.txt", true))));
  EXPECT_FALSE(Exists("rw/c.txt"));
}

// A change that needs a deletion marker is part of one change with it:
// each call it makes (sync, rename, link, removal, mkdir) fails in turn,
// and the change either fails with both storages as they were (no marker
// left to hide what the storage below holds, the destination's old file
// back) or succeeds whole. A name whose marker would pass the file
// system's name limit is refused before anything is touched.
TEST_F(FileEntryChangeTest, AChangeWithAMarkerFailsWhole) {
  const std::string kLong(239, 'n');  // with ".webserverdeleted": 256 bytes
  struct Row {
    const char* name;
    std::string source;
    nsresult (*change)(FileEntryChangeTest*, const std::string&);
  };
  const Row kRows[] = {
      {"move out of the read-only storage", "a",
       [](FileEntryChangeTest* t, const std::string& name) {
         return t->Layered(name)->Move(AsEntry(t->Entry("rw", "b", true)));
       }},
      {"delete of a file both storages hold", "a",
       [](FileEntryChangeTest* t, const std::string& name) {
         RefPtr<nsWebserverFileIOEntry> marker = t->Entry("rw", name + ".webserverdeleted", true);
         return t->Entry("rw", name, true, nullptr, AsEntry(marker))->Delete();
       }},
      {"move of a file both storages hold", "a",
       [](FileEntryChangeTest* t, const std::string& name) {
         RefPtr<nsWebserverFileIOEntry> marker = t->Entry("rw", name + ".webserverdeleted", true);
         return t->Entry("rw", name, true, nullptr, AsEntry(marker))
             ->Move(AsEntry(t->Entry("rw", "b", true)));
       }},
      {"delete in the read-only storage", "a",
       [](FileEntryChangeTest* t, const std::string& name) { return t->Layered(name)->Delete(); }},
  };
  // Both storages as a client's view depends on them; hidden names of
  // changes on their way are left out.
  const auto state = [&] {
    std::string text;
    for (const char* root : {"rw", "ro"}) {
      std::set<std::string> lines;
      for (const auto& item : fs::directory_iterator(PathOf(root))) {
        const std::string name = item.path().filename().string();
        if (name[0] == '.') continue;
        lines.insert(std::string(root) + "/" + name.substr(0, 12) + "(" +
                     std::to_string(name.size()) +
                     ")=" + (item.is_regular_file() ? ReadWholeFile(item.path().string()) : "/"));
      }
      for (const std::string& line : lines) text += line + "\n";
    }
    return text;
  };
  const auto prepare = [&](const std::string& name) {
    fs::remove_all(PathOf("rw"));
    fs::remove_all(PathOf("ro"));
    fs::create_directories(PathOf("rw"));
    fs::create_directories(PathOf("ro"));
    WriteWholeFile(PathOf("ro/" + name), "below");
    WriteWholeFile(PathOf("rw/" + name), "above");
    WriteWholeFile(PathOf("rw/b"), "old");
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    prepare(kLong);
    const std::string untouched = state();
    EXPECT_EQ(NS_ERROR_FILE_NAME_TOO_LONG, row.change(this, kLong));
    EXPECT_EQ(untouched, state());

    for (const SyncRecorder::Call call : SyncRecorder::kCalls) {
      SCOPED_TRACE(SyncRecorder::NameOf(call));
      prepare(row.source);
      const std::string old = state();
      size_t calls = 0;
      {
        SyncRecorder recorder;
        ASSERT_EQ(NS_OK, row.change(this, row.source));
        calls = recorder.Count(call);
      }
      const std::string made = state();
      for (size_t failing = 1; failing <= calls; ++failing) {
        SCOPED_TRACE(failing);
        prepare(row.source);
        nsresult rv = NS_OK;
        {
          SyncRecorder recorder;
          recorder.Fail(call, failing, EIO);
          rv = row.change(this, row.source);
        }
        EXPECT_EQ(NS_FAILED(rv) ? old : made, state());
      }
    }
  }
}

// A folder both storages hold shows the members of both, those "rw" hides
// by markers aside: a move or copy of it carries them all, and each call it
// makes failing in turn leaves both storages as they were (no copy of a
// member below left in "rw") or the change made whole.
TEST_F(FileEntryChangeTest, AFolderBothStoragesHoldMovesAndCopiesWhole) {
  struct Row {
    const char* name;
    bool move;
    bool replace;
  };
  const Row kRows[] = {
      {"move", true, false},
      {"move over a folder", true, true},
      {"copy", false, false},
      {"copy over a folder", false, true},
  };
  const auto prepare = [&](const Row& row) {
    fs::remove_all(PathOf("rw"));
    fs::remove_all(PathOf("ro"));
    for (const char* folder : {"ro/d/s", "ro/d/only", "rw/d/s", "rw/t"}) {
      fs::create_directories(PathOf(folder));
    }
    if (!row.replace) fs::remove(PathOf("rw/t"));
    WriteWholeFile(PathOf("ro/d/a"), "a below");
    WriteWholeFile(PathOf("ro/d/b"), "b below");
    WriteWholeFile(PathOf("ro/d/c"), "c below");
    WriteWholeFile(PathOf("ro/d/s/deep"), "deep below");
    WriteWholeFile(PathOf("ro/d/only/x"), "x below");
    WriteWholeFile(PathOf("rw/d/b"), "b above");
    WriteWholeFile(PathOf("rw/d/c.webserverdeleted"), "");
    WriteWholeFile(PathOf("rw/d/s/top"), "top above");
    if (row.replace) WriteWholeFile(PathOf("rw/t/old"), "old");
  };
  // Every name of both storages with its content; hidden names of changes
  // on their way left out.
  const auto state = [&] {
    std::set<std::string> lines;
    for (const char* root : {"rw", "ro"}) {
      for (const auto& item : fs::recursive_directory_iterator(PathOf(root))) {
        const std::string name = fs::relative(item.path(), PathOf("")).string();
        if (name.find("/.") != std::string::npos) continue;
        lines.insert(name + "=" +
                     (item.is_regular_file() ? ReadWholeFile(item.path().string()) : "/"));
      }
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  };
  const auto change = [&](const Row& row) {
    RefPtr<nsWebserverFileIOEntry> marker = Entry("rw", "d.webserverdeleted", true);
    RefPtr<nsWebserverFileIOEntry> source =
        Entry("rw", "d", true, nullptr, row.move ? AsEntry(marker) : nullptr);
    source->SetShownBelow(FileOf("ro/d"));
    RefPtr<nsWebserverFileIOEntry> target = Entry("rw", "t", true);
    return row.move ? source->Move(AsEntry(target)) : source->Copy(AsEntry(target));
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    prepare(row);
    const std::string old = state();
    ASSERT_EQ(NS_OK, change(row));
    EXPECT_EQ("a below", ReadWholeFile(PathOf("rw/t/a")));
    EXPECT_EQ("b above", ReadWholeFile(PathOf("rw/t/b")));
    EXPECT_FALSE(Exists("rw/t/c"));
    EXPECT_EQ("deep below", ReadWholeFile(PathOf("rw/t/s/deep")));
    EXPECT_EQ("top above", ReadWholeFile(PathOf("rw/t/s/top")));
    EXPECT_EQ("x below", ReadWholeFile(PathOf("rw/t/only/x")));
    EXPECT_FALSE(Exists("rw/t/old"));
    // A move hides the source's members below; a copy leaves "rw" as it
    // was there.
    EXPECT_EQ(row.move, Exists("rw/d.webserverdeleted"));
    EXPECT_EQ(!row.move, Exists("rw/d"));
    EXPECT_FALSE(Exists("rw/d/a"));
    const std::string made = state();

    for (const SyncRecorder::Call call : SyncRecorder::kCalls) {
      SCOPED_TRACE(SyncRecorder::NameOf(call));
      prepare(row);
      size_t calls = 0;
      {
        SyncRecorder recorder;
        ASSERT_EQ(NS_OK, change(row));
        calls = recorder.Count(call);
      }
      for (size_t failing = 1; failing <= calls; ++failing) {
        SCOPED_TRACE(failing);
        prepare(row);
        nsresult rv = NS_OK;
        {
          SyncRecorder recorder;
          recorder.Fail(call, failing, EIO);
          rv = change(row);
        }
        EXPECT_EQ(NS_FAILED(rv) ? old : made, state());
      }
    }
  }
}

TEST_F(FileEntryChangeTest, NothingIsWrittenIntoAStorageThatTakesNoWrites) {
  WriteWholeFile(PathOf("rw/src.txt"), "abc");
  struct Row {
    const char* name;
    nsresult (*change)(FileEntryChangeTest*);
  };
  const Row kRows[] = {
      {"copy",
       [](FileEntryChangeTest* t) {
         return t->Entry("rw", "src.txt", true)->Copy(AsEntry(t->Entry("ro", "dest", false)));
       }},
      {"move",
       [](FileEntryChangeTest* t) {
         return t->Entry("rw", "src.txt", true)->Move(AsEntry(t->Entry("ro", "dest", false)));
       }},
      {"mkcol", [](FileEntryChangeTest* t) { return t->Entry("ro", "dest", false)->Mkcol(); }},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, row.change(this));
    EXPECT_FALSE(Exists("ro/dest"));
    EXPECT_EQ("abc", ReadWholeFile(PathOf("rw/src.txt")));
  }
}

}  // namespace
