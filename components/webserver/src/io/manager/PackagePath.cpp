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

nsresult MemberSize(nsIZipReader* aReader, const nsACString& aMember, uint32_t& aSize) {
  nsCOMPtr<nsIZipEntry> entry;
  nsresult rv = aReader->GetEntry(aMember, getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = entry->GetRealSize(&aSize);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

}  // namespace vemto::webserver
