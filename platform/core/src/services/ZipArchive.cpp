/*
 * Turns an open zip file into an immutable list of members with a name index, and hands out locked
 * access to their bytes. Open goes through the shared cache, which calls Parse for a file it does
 * not hold; Parse checks the declared directory, gives the file to libzip and fills the lists
 * before anyone else sees the archive. Lookups then need no lock, while OpenMember, Read and
 * CloseMember take it around each libzip call.
 */
#include "services/ZipArchive.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "io/ErrnoToNsresult.h"
#include "mozilla/RefPtr.h"
#include "nsError.h"
#include "services/ZipArchiveCache.h"
#include "services/ZipDirectoryCheck.h"

namespace vemto::zip {

namespace {

// What libzip's failure to read an archive it was handed means: the
// system's error where reading the file failed, a damaged archive else.
nsresult OpenFailure(zip_error_t* error) {
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL: {
      const int system = zip_error_code_system(error);
      return system ? vemto::core::NSResultFromErrno(system) : NS_ERROR_FAILURE;
    }
    case ZIP_ER_MEMORY:
      return NS_ERROR_OUT_OF_MEMORY;
    default:
      return NS_ERROR_FILE_CORRUPTED;
  }
}

}  // namespace

nsresult ZipArchive::Open(const std::string& path, ZipArchive** result) {
  *result = nullptr;
  RefPtr<ZipArchive> archive;
  const nsresult rv = ZipArchiveCache::Shared().Open(path, archive);
  if (NS_FAILED(rv)) return rv;
  *result = archive.forget().take();
  return NS_OK;
}

nsresult ZipArchive::Parse(int descriptor, const struct stat& info, ZipArchive** result) {
  *result = nullptr;
  // libzip takes an empty file for an empty archive; it is no archive at all.
  if (!S_ISREG(info.st_mode) || info.st_size == 0) {
    close(descriptor);
    return NS_ERROR_FILE_CORRUPTED;
  }
  // Must come before libzip opens the archive, which would read the whole directory. The check
  // reads by offset, leaving the file position alone.
  if (const nsresult rv = CheckDeclaredDirectory(descriptor, uint64_t(info.st_size), kMaxMembers);
      NS_FAILED(rv)) {
    close(descriptor);
    return rv;
  }
  FILE* file = fdopen(descriptor, "rb");
  if (!file) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    close(descriptor);
    return vemto::core::NSResultFromErrno(error);
  }
  zip_error_t error;
  zip_error_init(&error);
  // From offset 0, with -1 meaning up to the file's end.
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    // The source owns the file once made; before, the file is ours.
    if (source) {
      zip_source_free(source);
    } else {
      fclose(file);
    }
    const nsresult rv = OpenFailure(&error);
    zip_error_fini(&error);
    return rv;
  }
  zip_error_fini(&error);
  // From here the destructor discards the archive, so the early return below leaks neither it nor
  // the file.
  RefPtr<ZipArchive> self = new ZipArchive(archive, descriptor, info);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0 || uint64_t(count) > kMaxMembers) return NS_ERROR_FILE_CORRUPTED;
  self->ListMembers(count);
  *result = self.forget().take();
  return NS_OK;
}

void ZipArchive::ListMembers(zip_int64_t count) {
  mMembers.reserve(size_t(count));
  for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry skipped here makes positions in mMembers differ from libzip's: if entry 1 of 3 is
    // skipped, mMembers[1].index is 2. Calls to libzip therefore use member.index.
    if (zip_stat_index(mArchive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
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
    // Unix keeps the file mode in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, a symlink.
    if (zip_file_get_external_attributes(mArchive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
      member.symlink = S_ISLNK(attributes >> 16);
    }
    mMembers.push_back(std::move(member));
  }
  mMembers.shrink_to_fit();
  // A sorted index costs 4 bytes a member, where a map of names costs a
  // node and a second copy of each name.
  mByName.resize(mMembers.size());
  for (uint32_t i = 0; i < mByName.size(); ++i) mByName[i] = i;
  // Stable, to keep archive order among duplicates: names b, a, a give 1, 2, 0, and Find("a")
  // returns member 1.
  std::stable_sort(mByName.begin(), mByName.end(),
                   [this](uint32_t a, uint32_t b) { return mMembers[a].name < mMembers[b].name; });
}

ZipArchive::~ZipArchive() {
  // Read-only: nothing to write back. Closes the file too.
  if (mArchive) zip_discard(mArchive);
}

const MemberInfo* ZipArchive::Find(const std::string& name) const {
  auto found = std::lower_bound(
      mByName.begin(), mByName.end(), name,
      [this](uint32_t index, const std::string& wanted) { return mMembers[index].name < wanted; });
  // The lower bound may be the next greater name, hence the comparison. The pointer is valid while
  // the archive lives.
  return found == mByName.end() || mMembers[*found].name != name ? nullptr : &mMembers[*found];
}

bool ZipArchive::FileIsLinked() const {
  struct stat info;
  // Asks the descriptor, not the path, so a new file under the old name does not count. A failed
  // fstat reads as removed.
  return fstat(mDescriptor, &info) == 0 && info.st_nlink > 0;
}

nsresult ZipArchive::OpenMember(const MemberInfo& member, zip_file_t** file) {
  *file = nullptr;
  if (member.size > kMaxMemberSize) return NS_ERROR_FILE_TOO_BIG;
  if (member.encrypted) return NS_ERROR_NOT_IMPLEMENTED;
  std::lock_guard<std::mutex> guard(mLock);
  *file = zip_fopen_index(mArchive, member.index, 0);
  if (!*file) {
    // Read under the same lock as the open, before another thread's call can replace the archive's
    // error.
    int code = zip_error_code_zip(zip_get_error(mArchive));
    zip_error_clear(mArchive);
    return code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP ? NS_ERROR_NOT_IMPLEMENTED
                                                                    : NS_ERROR_FILE_CORRUPTED;
  }
  return NS_OK;
}

int64_t ZipArchive::Read(zip_file_t* file, char* buffer, uint64_t count) {
  // Held for one read only, so streams of several members can take turns.
  std::lock_guard<std::mutex> guard(mLock);
  return zip_fread(file, buffer, count);
}

void ZipArchive::CloseMember(zip_file_t* file) {
  // The lock belongs to the archive, so the caller must still hold a reference to it here.
  std::lock_guard<std::mutex> guard(mLock);
  zip_fclose(file);
}

}  // namespace vemto::zip
