#include "vemto/ZipTesting.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <sstream>

namespace vemto::test {

namespace {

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
      if (index < 0) zip_source_free(source);
      ASSERT_GE(index, 0) << member.name;
      zip_set_file_compression(archive, zip_uint64_t(index),
                               member.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    ASSERT_GE(index, 0) << member.name;
    if (member.symlink) {
      ASSERT_EQ(0, zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                    (0120777u << 16)));
    }
    zip_file_set_mtime(archive, zip_uint64_t(index), kZipModified, 0);
  }
  ASSERT_EQ(0, zip_close(archive));
}

void PatchMember(const std::string& path, const std::string& name, Field field, uint32_t value) {
  std::string bytes = ReadAll(path);
  auto put = [&](size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
  };
  int patched = 0;
  for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (bytes.compare(at, 4, "PK\x03\x04") == 0 && bytes.compare(at + 30, name.size(), name) == 0) {
      put(at + (field == Field::Crc ? 14 : 22));
      ++patched;
    } else if (bytes.compare(at, 4, "PK\x01\x02") == 0 &&
               bytes.compare(at + 46, name.size(), name) == 0) {
      put(at + (field == Field::Crc ? 16 : 24));
      ++patched;
    }
  }
  ASSERT_EQ(2, patched) << name;
  WriteAll(path, bytes);
}

}  // namespace vemto::test
