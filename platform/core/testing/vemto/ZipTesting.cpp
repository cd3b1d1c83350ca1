/*
 * Makes zip files for tests in two ways: MakeZip goes through libzip, while MakeEmptyMembersZip
 * writes each header byte by byte, so its end records can declare values that are not true.
 * PatchMember alters a finished archive in place. These helpers check with ASSERT macros, which
 * leave only the helper itself, so a caller runs on after a failure unless it checks for one.
 * MeasureCost reads the process's memory figures from /proc around a piece of work.
 */
#include "vemto/ZipTesting.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "services/ZipArchiveCache.h"

namespace vemto::test {

namespace {

// A file that cannot be opened reads as empty.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace

void MakeZip(const std::string& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(nullptr, archive);
  for (const ZipMember& member : members) {
    zip_int64_t index;
    if (member.directory) {
      index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The archive reads the buffer when it is closed; members outlive that.
      zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
      ASSERT_NE(nullptr, source);
      index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // libzip takes over the source only when the add succeeds; after a failure it is still ours
      // to free.
      if (index < 0) zip_source_free(source);
      ASSERT_GE(index, 0) << member.name;
      zip_set_file_compression(archive, zip_uint64_t(index),
                               member.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    ASSERT_GE(index, 0) << member.name;
    // The upper 16 bits of the attributes hold the Unix mode: 0120000 marks a link, 0777 its
    // permissions.
    if (member.symlink) {
      ASSERT_EQ(0, zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                    (0120777u << 16)));
    }
    zip_file_set_mtime(archive, zip_uint64_t(index), kZipModified, 0);
  }
  // libzip writes the archive on close, so errors in reading the buffers or writing the file show
  // up here.
  ASSERT_EQ(0, zip_close(archive));
}

void PatchMember(const std::string& path, const std::string& name, Field field, uint32_t value) {
  std::string bytes = ReadAll(path);
  // Lowest byte first: 0x11223344 is stored as 44 33 22 11.
  auto put = [&](size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
  };
  int patched = 0;
  // 46 bytes is the fixed part of a central header, the longer of the two kinds, so the bound
  // keeps every fixed offset used below inside the string.
  for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
    // Only name.size() bytes are compared, so the name must not begin another member's name: "1"
    // would also match "10" and raise the count past 2.
    if (bytes.compare(at, 4, "PK\x03\x04") == 0 && bytes.compare(at + 30, name.size(), name) == 0) {
      // CRC and uncompressed size sit at 14 and 22 here, and two bytes later in the central
      // header, which has one more version field in front.
      put(at + (field == Field::Crc ? 14 : 22));
      ++patched;
    } else if (bytes.compare(at, 4, "PK\x01\x02") == 0 &&
               bytes.compare(at + 46, name.size(), name) == 0) {
      put(at + (field == Field::Crc ? 16 : 24));
      ++patched;
    }
  }
  // One local and one central header are expected. Any other count returns before the file is
  // rewritten.
  ASSERT_EQ(2, patched) << name;
  WriteAll(path, bytes);
}

namespace {

// Gathers output in memory and hands it to the file in pieces of about 1 MiB, so that a million
// small headers need few writes. The file stays the caller's and must outlive the writer, whose
// destructor flushes.
class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(FILE* file) : mFile(file) {}
  ~LittleEndianWriter() { Flush(); }
  void Put(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) mBuffer.push_back(char((value >> (8 * i)) & 0xFF));
    // Counts bytes accepted, flushed or not, so Written() gives true file offsets at any moment.
    mWritten += uint64_t(bytes);
    if (mBuffer.size() >= kFlushSize) Flush();
  }
  void Put(const std::string& bytes) {
    mBuffer += bytes;
    mWritten += bytes.size();
    if (mBuffer.size() >= kFlushSize) Flush();
  }
  void Flush() {
    // After one short write ok stays false and later pieces are dropped unwritten.
    if (!mBuffer.empty())
      ok = ok && fwrite(mBuffer.data(), 1, mBuffer.size(), mFile) == mBuffer.size();
    mBuffer.clear();
  }
  uint64_t Written() const { return mWritten; }
  bool ok = true;

 private:
  static constexpr size_t kFlushSize = 1 << 20;
  FILE* mFile;
  std::string mBuffer;
  uint64_t mWritten = 0;
};

}  // namespace

void MakeEmptyMembersZip(const std::string& path, uint64_t count,
                         const DeclaredDirectory& declared) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "wb"), fclose);
  ASSERT_TRUE(file) << path;
  LittleEndianWriter out(file.get());
  constexpr uint32_t kDosTime = 0;
  // Years count from 1980 in the top seven bits, then month and day: 40 gives 2020.
  constexpr uint32_t kDosDate = (40u << 9) | (1u << 5) | 1u;  // 2020-01-01
  std::vector<uint32_t> offsets;
  offsets.reserve(count);
  for (uint64_t index = 0; index < count; ++index) {
    const std::string name = std::to_string(index);
    // Kept for the central directory, whose offset field has 32 bits, so the local headers must
    // stay below 4 GiB. A million members take 30 bytes plus at most 6 of name each, about 36 MB.
    offsets.push_back(uint32_t(out.Written()));
    out.Put(0x04034b50, 4);
    out.Put(45, 2);  // version needed: zip64
    out.Put(0, 2);   // flags
    out.Put(0, 2);   // stored
    out.Put(kDosTime, 2);
    out.Put(kDosDate, 2);
    out.Put(0, 4);  // CRC of nothing
    out.Put(0, 4);
    out.Put(0, 4);
    out.Put(name.size(), 2);
    out.Put(0, 2);
    out.Put(name);
  }
  const uint64_t directoryOffset = out.Written();
  for (uint64_t index = 0; index < count; ++index) {
    const std::string name = std::to_string(index);
    out.Put(0x02014b50, 4);
    out.Put((3u << 8) | 45u, 2);  // made on Unix
    out.Put(45, 2);
    out.Put(0, 2);
    out.Put(0, 2);
    out.Put(kDosTime, 2);
    out.Put(kDosDate, 2);
    out.Put(0, 4);
    out.Put(0, 4);
    out.Put(0, 4);
    out.Put(name.size(), 2);
    out.Put(0, 2);  // extra
    out.Put(0, 2);  // comment
    out.Put(0, 2);  // disk
    out.Put(0, 2);  // internal attributes
    // A regular file with mode 0644, in the upper half as Unix modes are stored.
    out.Put(0100644u << 16, 4);
    out.Put(offsets[index], 4);
    out.Put(name);
  }
  const uint64_t directorySize = out.Written() - directoryOffset;
  // Replaced values go only into the zip64 end record; the directory itself stays as written.
  const uint64_t members = declared.members.value_or(count);
  const uint64_t size = declared.size.value_or(directorySize);
  const uint64_t offset = declared.offset.value_or(directoryOffset);
  const uint64_t record64 = out.Written();
  out.Put(0x06064b50, 4);
  // The whole record has 56 bytes, less 4 of signature and 8 of this field.
  out.Put(44, 8);  // the record's size after this field
  out.Put((3u << 8) | 45u, 2);
  out.Put(45, 2);
  out.Put(0, 4);
  out.Put(0, 4);
  out.Put(members, 8);
  out.Put(members, 8);
  out.Put(size, 8);
  out.Put(offset, 8);
  out.Put(0x07064b50, 4);  // the locator
  out.Put(0, 4);
  out.Put(record64, 8);
  out.Put(1, 4);
  out.Put(0x06054b50, 4);  // the end record, deferring to the zip64 one
  out.Put(0, 2);
  out.Put(0, 2);
  // All ones in the counts, size and offset send a reader to the zip64 record.
  out.Put(0xFFFF, 2);
  out.Put(0xFFFF, 2);
  out.Put(0xFFFFFFFF, 4);
  out.Put(0xFFFFFFFF, 4);
  out.Put(0, 2);
  // Flushed before the check, since the destructor's flush would come too late for ok to show a
  // failure.
  out.Flush();
  ASSERT_TRUE(out.ok) << path;
}

namespace {

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); 0 when unread.
uint64_t StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // For "VmRSS:   1234 kB" stoull skips the blanks and stops before the unit, giving 1234.
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

}  // namespace

Cost MeasureCost(const std::function<void()>& work) {
  // Writing 5 resets the peak to the present size (Linux 4.0 and later).
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const uint64_t before = StatusKiB("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  work();
  Cost cost;
  // The clock is read before the second status read, which is therefore not timed.
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t peak = StatusKiB("VmHWM");
  // Unsigned, so a peak not above the start, or unread as 0, must not wrap round.
  cost.peakGrowthKiB = peak > before ? peak - before : 0;
  return cost;
}

uint64_t ParsedZipArchives() { return vemto::zip::ParsedArchives(); }

}  // namespace vemto::test
