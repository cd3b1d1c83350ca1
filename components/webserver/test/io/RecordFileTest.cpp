// The record file a transaction keeps its spooled contents in: records read
// back as written, in order, across the buffer's bounds; a file that ends
// short of what was appended is refused where it ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IoTestSupport.h"
#include "io/transaction/RecordFile.h"

namespace {

namespace fs = std::filesystem;
using vemto::webserver::RecordFile;

class RecordFileTest : public IoTest {
 protected:
  std::unique_ptr<RecordFile> Made(const std::vector<std::string>& records) {
    std::unique_ptr<RecordFile> file;
    EXPECT_EQ(NS_OK, RecordFile::Create(nsCString(PathOf("records").c_str()), file));
    if (!file) return nullptr;
    for (const std::string& record : records) EXPECT_EQ(NS_OK, file->Append(record));
    EXPECT_EQ(NS_OK, file->Flush());
    return file;
  }

  // What a reader gives, up to its end or its first failure.
  static nsresult ReadBack(const RecordFile& file, std::vector<std::string>& records) {
    RecordFile::Reader reader(file);
    for (;;) {
      std::string record;
      bool end = false;
      const nsresult rv = reader.Next(record, end);
      if (NS_FAILED(rv) || end) return rv;
      records.push_back(record);
    }
  }
};

TEST_F(RecordFileTest, RecordsReadBackInTheOrderTheyWereAppended) {
  // Empty, short, and longer than the buffer, so that records cross the
  // points where the writer writes out and the reader reads on.
  std::vector<std::string> records = {"", "a", std::string(70000, 'x'), "b"};
  for (int i = 0; i < 5000; ++i) records.push_back("member " + std::to_string(i));
  records.push_back(std::string(RecordFile::kLongestRecord, 'y'));
  const std::unique_ptr<RecordFile> file = Made(records);
  ASSERT_TRUE(file);
  EXPECT_EQ(records.size(), file->Count());
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> read;
    EXPECT_EQ(NS_OK, ReadBack(*file, read));
    EXPECT_EQ(records, read);
  }
  EXPECT_EQ(NS_ERROR_INVALID_ARG, file->Append(std::string(RecordFile::kLongestRecord + 1, 'z')));
  EXPECT_EQ(records.size(), file->Count());
}

TEST_F(RecordFileTest, AFileShortOfWhatWasAppendedIsRefusedWhereItEnds) {
  const std::vector<std::string> records = {"first", "second", "third"};
  const struct {
    const char* name;
    uintmax_t cut;  // bytes taken from the end
  } kRows[] = {
      {"inside the last record", 1},
      {"the whole last record", 4 + 5},
      {"inside the last record's length", 5 + 2},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    fs::remove(PathOf("records"));
    const std::unique_ptr<RecordFile> file = Made(records);
    ASSERT_TRUE(file);
    fs::resize_file(PathOf("records"), fs::file_size(PathOf("records")) - row.cut);
    std::vector<std::string> read;
    EXPECT_EQ(NS_ERROR_FILE_CORRUPTED, ReadBack(*file, read));
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), read);
  }
}

TEST_F(RecordFileTest, ALengthPastTheBoundIsRefusedBeforeAnythingIsRead) {
  const std::unique_ptr<RecordFile> file = Made({"abc"});
  ASSERT_TRUE(file);
  // The length of the one record, damaged.
  {
    std::FILE* raw = std::fopen(PathOf("records").c_str(), "r+b");
    ASSERT_TRUE(raw);
    const uint32_t length = RecordFile::kLongestRecord + 1;
    ASSERT_EQ(1u, std::fwrite(&length, sizeof length, 1, raw));
    std::fclose(raw);
  }
  std::vector<std::string> read;
  EXPECT_EQ(NS_ERROR_FILE_CORRUPTED, ReadBack(*file, read));
  EXPECT_TRUE(read.empty());
}

TEST_F(RecordFileTest, AFileIsOnlyEverMadeNew) {
  WriteWholeFile(PathOf("target"), "theirs");
  fs::create_symlink(PathOf("target"), PathOf("link"));
  for (const char* name : {"target", "link"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<RecordFile> file;
    EXPECT_EQ(NS_ERROR_FILE_ALREADY_EXISTS,
              RecordFile::Create(nsCString(PathOf(name).c_str()), file));
    EXPECT_FALSE(file);
  }
  EXPECT_EQ("theirs", ReadWholeFile(PathOf("target")));
}

}  // namespace
