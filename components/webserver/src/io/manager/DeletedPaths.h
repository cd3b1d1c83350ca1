// How a storage of the tree says that a path is deleted: a deletion marker
// (the path's name followed by ".webserverdeleted") for the path or for a
// directory above it. A marker hides the path in the storages below its
// own; what its own storage holds at the path still shows, so a directory
// made again over a deleted one starts empty.
#ifndef IO_MANAGER_DELETEDPATHS_H
#define IO_MANAGER_DELETEDPATHS_H

#include "io/manager/MountTree.h"
#include "nsCOMPtr.h"
#include "nsIWebserverIOEntry.h"
#include "nsIWebserverIOProvider.h"
#include "nsString.h"

namespace vemto::webserver {

// "/docs/" gives "/docs.webserverdeleted/", "/a.txt" "/a.txt.webserverdeleted".
nsString MarkerPathOf(const nsAString& aPath);

// The entry of `aPath` in the storage, and whether it exists.
nsresult ExistsIn(nsIWebserverIOProvider* aProvider, const nsAString& aPath, bool aWritable,
                  nsCOMPtr<nsIWebserverIOEntry>& aEntry, bool& aExists);

enum class Deleted { No, Path, Above };

// Whether the storage marks `aRelative` (a path below its mount point) or a
// directory above it deleted. `aMarker`: the entry of the path's own marker
// in it, `aMarkerRelative` its path, asked for only when no directory above
// is deleted.
nsresult DeletedIn(nsIWebserverIOProvider* aProvider, const nsString& aRelative,
                   const nsAString& aMarkerRelative, bool aWritable,
                   nsCOMPtr<nsIWebserverIOEntry>& aMarker, Deleted& aDeleted);

// Whether a lookup must ask the storage for markers: never the last
// storage (nothing lies below it) nor one that can never be written.
// `aWriter`: a change is on its way, and it needs the marker entry.
inline bool AsksForMarkers(const nsIOProviderElement& aElement, bool aWriter) {
  return !aElement.mLast && !aElement.IsFixedReadOnly() &&
         (aWriter || aElement.MayHoldDeletionMarkers());
}

}  // namespace vemto::webserver

#endif
