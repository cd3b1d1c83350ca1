// The folders a failed unpack made go again where empty, the deepest
// first: a chain of new folders and a branch beside it, with a file kept in
// one of them, and with each removal failing in turn (a failing disk),
// leave exactly that folder and those above it.
#include "webdav/FolderTakeAway.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SyncRecorder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChain = 30;

class FolderTakeAwayTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "takeaway-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    mRoot = pattern;
    // As an unpack plans them: each folder before those inside it.
    fs::path folder = mRoot;
    for (int level = 0; level < kChain; ++level) mMade.push_back(folder /= "c");
    for (const char* name : {"b", "b/x", "b/y"}) mMade.push_back(mRoot / name);
    for (const fs::path& made : mMade) ASSERT_TRUE(fs::create_directory(made));
  }
  void TearDown() override { fs::remove_all(mRoot); }

  // The deepest first, as the unpack takes them away.
  std::vector<nsCString> DeepestFirst() const {
    std::vector<nsCString> paths;
    for (auto made = mMade.rbegin(); made != mMade.rend(); ++made) {
      paths.emplace_back(nsCString(made->c_str()));
    }
    return paths;
  }

  // Every folder made that is there still.
  std::vector<fs::path> Left() const {
    std::vector<fs::path> left;
    for (const fs::path& made : mMade) {
      if (fs::exists(made)) left.push_back(made);
    }
    return left;
  }

  // `aKept` and every folder made above it.
  std::vector<fs::path> WithAncestors(const fs::path& aKept) const {
    std::vector<fs::path> kept;
    for (const fs::path& made : mMade) {
      if (aKept == made || aKept.string().starts_with(made.string() + "/")) kept.push_back(made);
    }
    return kept;
  }

  fs::path mRoot;
  std::vector<fs::path> mMade;
};

TEST_F(FolderTakeAwayTest, EmptyFoldersGoAndAFolderWithAFileStaysWithThoseAboveIt) {
  const fs::path holding = mMade[11];
  const struct {
    const char* name;
    const fs::path* fileIn;
  } rows[] = {{"all empty", nullptr}, {"a file in the chain", &holding}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const fs::path& made : mMade) fs::create_directories(made);
    if (row.fileIn) std::ofstream(*row.fileIn / "kept") << "kept";
    SyncRecorder recorder;
    vemto::httpengine::TakeAwayEmptyFolders(DeepestFirst());
    EXPECT_EQ(row.fileIn ? WithAncestors(*row.fileIn) : std::vector<fs::path>{}, Left());
    // One removal a folder, nothing tried twice.
    EXPECT_EQ(mMade.size(), recorder.Count(SyncRecorder::Call::kUnlink));
    EXPECT_TRUE(fs::is_directory(mRoot));
    if (row.fileIn) fs::remove(*row.fileIn / "kept");
  }
}

TEST_F(FolderTakeAwayTest, EachRemovalFailingInTurnKeepsThatFolderAndThoseAboveIt) {
  const std::vector<nsCString> deepestFirst = DeepestFirst();
  for (size_t failing = 1; failing <= deepestFirst.size(); ++failing) {
    SCOPED_TRACE(failing);
    for (const fs::path& made : mMade) fs::create_directories(made);
    {
      SyncRecorder recorder;
      recorder.Fail(SyncRecorder::Call::kUnlink, failing, EIO);
      vemto::httpengine::TakeAwayEmptyFolders(deepestFirst);
    }
    EXPECT_EQ(WithAncestors(fs::path(deepestFirst[failing - 1].get())), Left());
  }
}

}  // namespace
