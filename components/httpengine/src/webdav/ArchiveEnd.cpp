#include "webdav/ArchiveEnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "Log4Sequence.h"
#include "nsIFile.h"
#include "nsString.h"
#include "vemto/NSPRErrors.h"
#include "vemto/ZipUtils.h"

namespace vemto::httpengine {

nsresult CheckArchiveEnd(nsIFile* aArchive) {
  NS_ENSURE_ARG_POINTER(aArchive);
  nsAutoCString path;
  nsresult rv = aArchive->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  const int descriptor = open(path.get(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return vemto::NSResultFromErrno(errno);
  struct stat info {};
  std::vector<vemto::zip::EndRecord> records;
  uint64_t size = 0;
  if (fstat(descriptor, &info) != 0) {
    rv = vemto::NSResultFromErrno(errno);
  } else {
    size = uint64_t(info.st_size);
    rv = vemto::zip::FindEndRecords(descriptor, size, &records);
    // The file is ours until the upload is unpacked: shorter than it was a
    // moment ago, it is not the archive that came.
    if (rv == NS_ERROR_FAILURE) rv = NS_ERROR_FILE_CORRUPTED;
  }
  close(descriptor);
  NS_ENSURE_SUCCESS(rv, rv);
  // The record whose comment takes exactly the bytes after it.
  const bool endsThere = std::any_of(records.begin(), records.end(), [&](const auto& record) {
    return record.start + vemto::zip::EndRecord::kSize + record.commentSize == size;
  });
  return endsThere ? NS_OK : NS_ERROR_FILE_CORRUPTED;
}

}  // namespace vemto::httpengine
