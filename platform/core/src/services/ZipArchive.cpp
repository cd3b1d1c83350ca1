#include "services/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "nsError.h"
#include "services/ZipDirectoryCheck.h"

namespace vemto::zip {

nsresult ZipArchive::Open(const std::string& path, ZipArchive** result) {
  *result = nullptr;
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    return errno == ENOENT || errno == ENOTDIR ? NS_ERROR_FILE_NOT_FOUND
                                               : NS_ERROR_FILE_ACCESS_DENIED;
  // libzip takes an empty file for an empty archive; it is no archive at all.
  if (!S_ISREG(info.st_mode) || info.st_size == 0) return NS_ERROR_FILE_CORRUPTED;
  {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
      return errno == ENOENT ? NS_ERROR_FILE_NOT_FOUND : NS_ERROR_FILE_ACCESS_DENIED;
    const nsresult rv = CheckDeclaredDirectory(descriptor, uint64_t(info.st_size), kMaxMembers);
    close(descriptor);
    if (NS_FAILED(rv)) return rv;
  }

  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive) {
    switch (error) {
      case ZIP_ER_NOENT:
        return NS_ERROR_FILE_NOT_FOUND;
      case ZIP_ER_OPEN:
      case ZIP_ER_READ:
        return NS_ERROR_FILE_ACCESS_DENIED;
      case ZIP_ER_MEMORY:
        return NS_ERROR_OUT_OF_MEMORY;
      default:
        return NS_ERROR_FILE_CORRUPTED;
    }
  }
  ZipArchive* self = new ZipArchive(archive);
  self->AddRef();

  zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0 || uint64_t(count) > kMaxMembers) {
    self->Release();
    return NS_ERROR_FILE_CORRUPTED;
  }
  self->mMembers.reserve(size_t(count));
  for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    MemberInfo member;
    member.name = st.name;
    member.index = index;
    member.compression = (st.valid & ZIP_STAT_COMP_METHOD) ? uint16_t(st.comp_method) : 0;
    member.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    member.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    member.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    member.modifiedSeconds = (st.valid & ZIP_STAT_MTIME) ? int64_t(st.mtime) : 0;
    member.encrypted =
        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
      member.symlink = S_ISLNK(attributes >> 16);
    }
    self->mByName.emplace(member.name, self->mMembers.size());
    self->mMembers.push_back(std::move(member));
  }
  *result = self;
  return NS_OK;
}

ZipArchive::~ZipArchive() {
  // Read-only: nothing to write back.
  if (mArchive) zip_discard(mArchive);
}

const MemberInfo* ZipArchive::Find(const std::string& name) const {
  auto found = mByName.find(name);
  return found == mByName.end() ? nullptr : &mMembers[found->second];
}

nsresult ZipArchive::OpenMember(const MemberInfo& member, zip_file_t** file) {
  *file = nullptr;
  if (member.size > kMaxMemberSize) return NS_ERROR_FILE_TOO_BIG;
  if (member.encrypted) return NS_ERROR_NOT_IMPLEMENTED;
  std::lock_guard<std::mutex> guard(mLock);
  *file = zip_fopen_index(mArchive, member.index, 0);
  if (!*file) {
    int code = zip_error_code_zip(zip_get_error(mArchive));
    zip_error_clear(mArchive);
    return code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP ? NS_ERROR_NOT_IMPLEMENTED
                                                                    : NS_ERROR_FILE_CORRUPTED;
  }
  return NS_OK;
}

int64_t ZipArchive::Read(zip_file_t* file, char* buffer, uint64_t count) {
  std::lock_guard<std::mutex> guard(mLock);
  return zip_fread(file, buffer, count);
}

void ZipArchive::CloseMember(zip_file_t* file) {
  std::lock_guard<std::mutex> guard(mLock);
  zip_fclose(file);
}

}  // namespace vemto::zip
