#include "io/manager/PackagePath.h"

#include <cstring>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"

namespace vemto::webserver {

bool SplitPackagePath(const nsAString& aPath, const char* aPattern, PackagePath& aParts) {
  const nsString path(aPath);
  const int32_t found = path.Find(aPattern, true);
  if (found <= 0) return false;
  const uint32_t slash = uint32_t(found) + uint32_t(strlen(aPattern)) - 1;
  aParts.package = Substring(path, 0, slash);
  aParts.member = Substring(path, slash + 1);
  return true;
}

nsresult OpenPackage(nsIWebserverFileIOEntry* aPackage, nsCOMPtr<nsIZipReader>& aReader) {
  nsCOMPtr<nsIFile> file;
  nsresult rv = aPackage->GetFile(getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIZipReader> reader = do_CreateInstance(NS_ZIPREADER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = reader->Open(file);
  NS_ENSURE_SUCCESS(rv, rv);
  aReader = reader;
  return NS_OK;
}

nsresult MemberSize(nsIZipReader* aReader, const nsACString& aMember, uint64_t& aSize) {
  nsCOMPtr<nsIZipEntry> entry;
  nsresult rv = aReader->GetEntry(aMember, getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  uint32_t size = 0;
  rv = entry->GetRealSize(&size);
  NS_ENSURE_SUCCESS(rv, rv);
  if (size == UINT32_MAX) {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
    LOG4_WARN(logger, "Package member %s is 4 GiB or more: beyond what the package reader serves",
              PromiseFlatCString(aMember).get());
    return NS_ERROR_NOT_AVAILABLE;
  }
  aSize = size;
  return NS_OK;
}

}  // namespace vemto::webserver
