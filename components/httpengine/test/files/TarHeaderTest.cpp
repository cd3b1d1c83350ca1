// The export archive's header blocks: the fields byte by byte, and whole
// archives read back by python's tarfile and GNU tar.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/TarHeader.h"

using namespace vemto::httpengine;

namespace {

// Returns the full width, NULs included, so expected values must carry their NULs too.
std::string Field(const std::string& block, size_t offset, size_t width) {
  return block.substr(offset, width);
}

// What the checksum field must hold for `block`.
std::string ExpectedChecksum(std::string block) {
  // The sum counts its own eight bytes as spaces, as the field cannot include its own value.
  block.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  // Without the cast, bytes from 0x80 up, as in large sizes, would be subtracted where char is
  // signed.
  for (char c : block) sum += static_cast<unsigned char>(c);
  char digits[8] = {};
  // Six octal digits and a NUL; the eighth byte stays NUL from the initializer. The largest sum,
  // 512 * 255 = 130560, is 377000 in octal and still fits.
  std::snprintf(digits, 7, "%06o", sum);
  return std::string(digits, 8);
}

// The length includes the slash: Path(100, 50) is 50 letters, the slash and 49 letters. A slashAt
// of 0 means no slash, so a leading one cannot be asked for.
std::string Path(size_t length, size_t slashAt = 0) {
  std::string path(length, 'p');
  if (slashAt) path[slashAt] = '/';
  return path;
}

struct PlacementCase {
  const char* what;
  std::string path;
  std::string name;    // expected name field, NULs trimmed
  std::string prefix;  // expected prefix field, NULs trimmed
  // True when the path goes whole into a record ahead of the header, whose name field then holds
  // only the first 100 bytes.
  bool longLink;
};

// A field with no NUL, such as a name that fills all 100 bytes, comes back whole.
std::string Trim(const std::string& field) { return field.substr(0, field.find('\0')); }

// A path of 100 bytes or more is split at a slash only if the prefix has at most 155 bytes and the
// tail at most 98. Path(150, 51) leaves a tail of 98 and is split; Path(150, 50) leaves 99 and
// needs a record. The archive test below writes these same paths.
const std::vector<PlacementCase>& Placements() {
  static const std::vector<PlacementCase> cases = {
      {"99 bytes", Path(99), Path(99), "", false},
      {"100 bytes, split", Path(100, 50), Path(49), Path(50), false},
      {"100 bytes, no slash", Path(100), Path(100), "", true},
      {"155-byte prefix", Path(200, 155), Path(44), Path(155), false},
      {"slash past 155", Path(200, 156), Path(100), "", true},
      {"300 bytes, long tail", Path(300, 100), Path(100), "", true},
      {"tail of 98", Path(150, 51), Path(98), Path(51), false},
      {"tail of 99", Path(150, 50), Path(150, 50).substr(0, 100), "", true},
      {"slash before the last byte", Path(120, 118), Path(1), Path(118), false},
  };
  return cases;
}

TEST(TarHeaderTest, FieldsOfFileAndDirectory) {
  for (bool directory : {false, true}) {
    std::string out;
    AppendTarHeader({"dir/a.txt", directory, 1234, 1700000000}, out);
    ASSERT_EQ(512u, out.size());
    EXPECT_EQ("dir/a.txt", Trim(Field(out, 0, 100)));
    // The NUL is added apart because a std::string made from a plain literal ends before the first
    // NUL.
    EXPECT_EQ(std::string(directory ? "0040777" : "0100777") + '\0', Field(out, 100, 8));
    EXPECT_EQ(std::string("0000000\0", 8), Field(out, 108, 8));
    EXPECT_EQ(std::string("0000000\0", 8), Field(out, 116, 8));
    // 1234 is 2322 in octal. A directory is written with size 0 although 1234 was passed in.
    EXPECT_EQ(std::string(directory ? "00000000000" : "00000002322") + '\0', Field(out, 124, 12));
    EXPECT_EQ(std::string("14524770400") + '\0', Field(out, 136, 12));
    EXPECT_EQ(ExpectedChecksum(out), Field(out, 148, 8));
    EXPECT_EQ(directory ? "5" : "0", Field(out, 156, 1));
    EXPECT_EQ(std::string("ustar\0  ", 8), Field(out, 257, 8));
    EXPECT_EQ(std::string(100, '\0'), Field(out, 157, 100));
    EXPECT_EQ(std::string(12, '\0'), Field(out, 500, 12));
  }
}

// The octal digits have no sign, so a time before 1970 is written as 0.
TEST(TarHeaderTest, NegativeTimeIsZero) {
  std::string out;
  AppendTarHeader({"a", false, 0, -5}, out);
  EXPECT_EQ(std::string("00000000000") + '\0', Field(out, 136, 12));
}

TEST(TarHeaderTest, PlacesPaths) {
  for (const PlacementCase& c : Placements()) {
    std::string out;
    AppendTarHeader({c.path, false, 7, 0}, out);
    // One block for the record's own header, plus the path rounded up to blocks. For 300 bytes
    // that is 1 + 811 / 512 = 2, so the output is three blocks with the real header last.
    const size_t recordBlocks = c.longLink ? 1 + (c.path.size() + 511) / 512 : 0;
    ASSERT_EQ((recordBlocks + 1) * 512, out.size()) << c.what;
    const std::string header = out.substr(out.size() - 512);
    EXPECT_EQ(c.name, Trim(Field(header, 0, 100))) << c.what;
    EXPECT_EQ(c.prefix, Trim(Field(header, 345, 155))) << c.what;
    EXPECT_EQ(ExpectedChecksum(header), Field(header, 148, 8)) << c.what;
    if (!c.longLink) continue;
    const std::string record = out.substr(0, 512);
    EXPECT_EQ("././@LongLink", Trim(Field(record, 0, 100))) << c.what;
    EXPECT_EQ("L", Field(record, 156, 1)) << c.what;
    EXPECT_EQ(ExpectedChecksum(record), Field(record, 148, 8)) << c.what;
    // The record's size is the path's length alone, with no closing NUL counted.
    EXPECT_EQ(c.path.size(), std::stoull(Trim(Field(record, 124, 12)), nullptr, 8)) << c.what;
    EXPECT_EQ(c.path, out.substr(512, c.path.size())) << c.what;
    EXPECT_EQ(std::string(recordBlocks * 512 - 512 - c.path.size(), '\0'),
              out.substr(512 + c.path.size(), recordBlocks * 512 - 512 - c.path.size()))
        << c.what;
  }
}

// Eleven octal digits end at 2^33 - 1. From 2^33 on, the first byte is 0x80 and the last eight
// hold the number, highest byte first, so 2^33 has 0x02 followed by four zero bytes.
TEST(TarHeaderTest, SizesAroundEightGiB) {
  const uint64_t limit = uint64_t{1} << 33;
  struct SizeCase {
    uint64_t size;
    std::string field;
  };
  const SizeCase cases[] = {
      {limit - 1, std::string("77777777777") + '\0'},
      {limit, std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12)},
      {limit + 1, std::string("\x80\0\0\0\0\0\0\x02\0\0\0\x01", 12)},
      {UINT64_MAX, std::string("\x80\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff", 12)},
  };
  for (const SizeCase& c : cases) {
    std::string out;
    AppendTarHeader({"big.bin", false, c.size, 0}, out);
    EXPECT_EQ(c.field, Field(out, 124, 12)) << c.size;
    EXPECT_EQ(ExpectedChecksum(out), Field(out, 148, 8)) << c.size;
  }
}

TEST(TarHeaderTest, PaddingToBlock) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 0}, {1, 511}, {512, 0}, {513, 511}, {1024, 0}};
  for (auto [count, padding] : cases) EXPECT_EQ(padding, TarPadding(count)) << count;
}

// Outside readers.

std::string TempFile(const std::string& stem) {
  return ::testing::TempDir() + "/" + stem + "-" + std::to_string(getpid());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The unnamed stream is closed at the end of the statement, so the bytes are on file before a
  // command reads them.
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `command` through the shell; its standard output, or "FAILED".
std::string Output(const std::string& command) {
  const std::string out = TempFile("tar-out");
  // Error output lands in the same file, so a warning from the last command also breaks an exact
  // comparison.
  const int status = std::system((command + " > " + out + " 2>&1").c_str());
  std::string text = ReadFile(out);
  std::remove(out.c_str());
  return status == 0 ? text : "FAILED " + text;
}

// Only the header is written and parsed, so no 8 GiB of data is needed.
TEST(TarHeaderTest, EightGiBPlusOneReadsBackInTarfile) {
  std::string out;
  AppendTarHeader({"big.bin", false, (uint64_t{1} << 33) + 1, 0}, out);
  const std::string file = TempFile("big-header");
  WriteFile(file, out);
  EXPECT_EQ("8589934593 big.bin\n",
            Output("python3 -c 'import sys, tarfile; "
                   "t = tarfile.TarInfo.frombuf(open(sys.argv[1], \"rb\").read(), "
                   "\"utf-8\", \"strict\"); print(t.size, t.name)' " +
                   file));
  std::remove(file.c_str());
}

TEST(TarHeaderTest, ArchiveReadsBackInTarfileAndGnuTar) {
  struct Member {
    std::string path;
    bool directory;
    uint64_t size;
  };
  std::vector<Member> members = {{"empty", false, 0}, {"f512", false, 512}, {"f513", false, 513}};
  for (const PlacementCase& c : Placements()) members.push_back({c.path, false, 3});
  members.push_back({"sub", true, 0});
  // 99 bytes with the slash, so the path still fits the name field unsplit.
  members.push_back({"sub/" + Path(95), false, 1});

  std::string archive;
  std::string expected;
  for (const Member& m : members) {
    AppendTarHeader({m.path, m.directory, m.size, 1700000000}, archive);
    // Data and then padding must follow each header; a wrong count would shift every later member
    // off its block.
    archive.append(m.size, 'x');
    archive.append(TarPadding(m.size), '\0');
    expected += m.path + " " + std::to_string(m.size) + "\n";
  }
  // Two zero blocks mark the end of a tar archive.
  archive.append(2 * 512, '\0');
  const std::string file = TempFile("archive.tar");
  WriteFile(file, archive);

  EXPECT_EQ(expected, Output("python3 -c 'import sys, tarfile\n"
                             "for m in tarfile.open(sys.argv[1]): "
                             "print(m.name, m.size)' " +
                             file));
  std::string names;
  for (const Member& m : members) names += m.path + "\n";
  EXPECT_EQ(names, Output("tar -tf " + file));
  // Removing the 513 x bytes must leave nothing; padding read as data would show up here as NULs.
  EXPECT_EQ("", Output("tar -xOf " + file + " f513 | tr -d x"));
  std::remove(file.c_str());
}

}  // namespace
