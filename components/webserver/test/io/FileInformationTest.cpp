// File information of the file storage and the translation of NSPR's
// errors.
#include <gtest/gtest.h>
#include <prerror.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "IoTestSupport.h"
#include "io/file/NSPRErrorToResult.h"
#include "io/nsWebserverFileIOProvider.h"

namespace {

using FileInformationTest = IoTest;

// NSPR keeps a thread's last error until it is set again, so the test needs no failing call: it
// plants a code with PR_SetError and the mapping reads it back on the same thread. A code without
// a mapping of its own must come out as NS_ERROR_FAILURE, never as success.
TEST(NSPRErrorToResultTest, MapsEachListedCodeAndFailsTheRest) {
  struct Row {
    PRErrorCode code;
    nsresult expected;
  };
  const Row kRows[] = {
      {PR_OUT_OF_MEMORY_ERROR, NS_ERROR_OUT_OF_MEMORY},
      {PR_WOULD_BLOCK_ERROR, NS_BASE_STREAM_WOULD_BLOCK},
      {PR_NO_ACCESS_RIGHTS_ERROR, NS_ERROR_FILE_ACCESS_DENIED},
      {PR_FILE_IS_LOCKED_ERROR, NS_ERROR_FILE_IS_LOCKED},
      {PR_FILE_TOO_BIG_ERROR, NS_ERROR_FILE_TOO_BIG},
      {PR_NO_DEVICE_SPACE_ERROR, NS_ERROR_FILE_NO_DEVICE_SPACE},
      {PR_IS_DIRECTORY_ERROR, NS_ERROR_FILE_IS_DIRECTORY},
      {PR_LOOP_ERROR, NS_ERROR_FILE_UNRESOLVABLE_SYMLINK},
      {PR_NAME_TOO_LONG_ERROR, NS_ERROR_FILE_NAME_TOO_LONG},
      {PR_FILE_NOT_FOUND_ERROR, NS_ERROR_FILE_NOT_FOUND},
      {PR_NOT_DIRECTORY_ERROR, NS_ERROR_FILE_NOT_DIRECTORY},
      {PR_READ_ONLY_FILESYSTEM_ERROR, NS_ERROR_FILE_READ_ONLY},
      {PR_DIRECTORY_NOT_EMPTY_ERROR, NS_ERROR_FILE_DIR_NOT_EMPTY},
      {PR_FILE_EXISTS_ERROR, NS_ERROR_FILE_ALREADY_EXISTS},
      {PR_NO_MORE_FILES_ERROR, NS_OK},
      // In the range but not listed, and outside it.
      {PR_BAD_DESCRIPTOR_ERROR, NS_ERROR_FAILURE},
      {PR_IO_ERROR, NS_ERROR_FAILURE},
      {PR_CONNECT_RESET_ERROR, NS_ERROR_FAILURE},
      {PR_MAX_ERROR, NS_ERROR_FAILURE},
      {0, NS_ERROR_FAILURE},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.code);
    PR_SetError(row.code, 0);
    EXPECT_EQ(row.expected, vemto::webserver::NSPRErrorToResult());
  }
  // NSPRErrorToResult gives NS_OK for this code, as its row in the table shows.
  // NSPRFailureToResult must still report an error for it, so that the end of an enumeration can't
  // turn a failed call into a success.
  PR_SetError(PR_NO_MORE_FILES_ERROR, 0);
  EXPECT_EQ(NS_ERROR_FAILURE, vemto::webserver::NSPRFailureToResult());
}

TEST_F(FileInformationTest, ReadsFilesDirectoriesAndMissingPaths) {
  WriteWholeFile(PathOf("five"), "12345");
  PRFileInfo64 info{};
  bool exists = false;
  ASSERT_EQ(NS_OK, nsWebserverFileIOProvider::OpenFileInfo64(FileOf("five"), info, exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(PR_FILE_FILE, info.type);
  EXPECT_EQ(5, info.size);

  // The empty name gives mTemp itself with a slash after it, so this looks up the directory that
  // holds "five".
  ASSERT_EQ(NS_OK, nsWebserverFileIOProvider::OpenFileInfo64(FileOf(""), info, exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(PR_FILE_DIRECTORY, info.type);

  // exists is set to true first, and info still holds the directory's values from the lookup
  // above, so the checks show that the call overwrites both. A missing path is a successful
  // lookup: NS_OK, exists false, type PR_FILE_OTHER, size -1 and both times INT64_MIN.
  exists = true;
  ASSERT_EQ(NS_OK, nsWebserverFileIOProvider::OpenFileInfo64(FileOf("missing"), info, exists));
  EXPECT_FALSE(exists);
  EXPECT_EQ(PR_FILE_OTHER, info.type);
  EXPECT_EQ(-1, info.size);
  EXPECT_EQ(INT64_MIN, info.creationTime);
  EXPECT_EQ(INT64_MIN, info.modifyTime);

  // A path through a file names nothing: missing, like one through a
  // missing directory.
  exists = true;
  EXPECT_EQ(NS_OK, nsWebserverFileIOProvider::OpenFileInfo64(FileOf("five/x"), info, exists));
  EXPECT_FALSE(exists);
}

// A listing reads each child relative to its directory: what it reads
// must be what a lookup of the child's whole path reads.
TEST_F(FileInformationTest, AListingReadsWhatALookupReads) {
  std::filesystem::create_directories(PathOf("d/sub"));
  WriteWholeFile(PathOf("d/five"), "12345");
  // Link targets are resolved from the folder that holds the link, so "five" reaches d/five and
  // "nowhere" names nothing.
  ASSERT_EQ(0, symlink("five", PathOf("d/link").c_str()));
  ASSERT_EQ(0, symlink("nowhere", PathOf("d/dangling").c_str()));
  std::map<std::string, PRFileInfo64> listed;
  ASSERT_EQ(NS_OK, nsWebserverFileIOProvider::GetChildsHelper(
                       FileOf("d"), [&](nsIFile*, const PRFileInfo64& info, const nsAString& name) {
                         listed[NS_ConvertUTF16toUTF8(name).get()] = info;
                         return NS_OK;
                       }));
  // The map sorts its keys, so the first, the second and the last are the whole listing once the
  // count below is 3. The directory's name carries a final slash.
  ASSERT_EQ((std::vector<std::string>{"five", "link", "sub/"}),
            (std::vector<std::string>{listed.begin()->first, std::next(listed.begin())->first,
                                      std::prev(listed.end())->first}));
  EXPECT_EQ(3u, listed.size());  // the dangling link is left out
  for (const auto& [name, info] : listed) {
    SCOPED_TRACE(name);
    PRFileInfo64 looked{};
    bool exists = false;
    ASSERT_EQ(NS_OK,
              nsWebserverFileIOProvider::OpenFileInfo64(FileOf("d/" + name), looked, exists));
    EXPECT_EQ(looked.type, info.type);
    EXPECT_EQ(looked.size, info.size);
    EXPECT_EQ(looked.modifyTime, info.modifyTime);
    EXPECT_EQ(looked.creationTime, info.creationTime);
  }
}

}  // namespace
