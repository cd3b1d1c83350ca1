// The entries of a device directory, one at a time, as the start-up loads
// walk them, and the device root folder those walks start from.
#ifndef RADIOHUB_LOADERS_DIRECTORYENTRIES_H
#define RADIOHUB_LOADERS_DIRECTORYENTRIES_H

#include <functional>

#include "Log4Sequence.h"
#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsISimpleEnumerator.h"
#include "nsString.h"

namespace vemto::radiohub {

// One entry of a directory: the file, its name and whether it is a
// directory; no file at the end. The platform lists entries in byte order
// of their names, so where two entries decide one thing the same one wins
// at every start.
struct Entry {
  nsCOMPtr<nsIFile> file;
  nsAutoCString name;
  bool directory = false;
};

inline nsresult NextEntry(nsISimpleEnumerator* aEntries, Entry* aEntry) {
  aEntry->file = nullptr;
  bool more = false;
  if (NS_FAILED(aEntries->HasMoreElements(&more)) || !more) return NS_OK;
  nsCOMPtr<nsISupports> next;
  nsresult rv = aEntries->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> file = do_QueryInterface(next, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->GetNativeLeafName(aEntry->name);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->IsDirectory(&aEntry->directory);
  NS_ENSURE_SUCCESS(rv, rv);
  aEntry->file = file;
  return NS_OK;
}

// Calls `aVisit` for each folder in a device root folder (a fixed path under
// the device root), which is made first where it is missing: a fresh device
// has none. The first failure ends the walk. `aPathName` names the root in
// the debug line of its path, `aMissingText` is the debug line of its making.
nsresult ForEachRootDirectory(nsILog4Logger* aLogger, const char* aRoot, const char* aPathName,
                              const char* aMissingText,
                              const std::function<nsresult(const Entry&)>& aVisit);

}  // namespace vemto::radiohub

#endif
