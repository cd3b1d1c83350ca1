// A member of a zip-based package (a widget, a web archive, a presentation)
// that lies in a file storage, read as a directory below the package's own
// path. Read-only: it can be read and copied elsewhere, never changed. Its
// times, entity tag, id and owner are the package file's, so they change
// whenever the package does. A member reads from the archive it was found
// in, which the entry keeps: a package replaced in between never mixes its
// versions within one answer (the size told and the bytes sent are of one
// version). The entry never changes after it is made, so any thread may
// use it.
#ifndef IO_FILE_NSWEBSERVERFILEIOARCHIVEENTRY_H
#define IO_FILE_NSWEBSERVERFILEIOARCHIVEENTRY_H

#include "nsCOMPtr.h"
#include "nsIWebserverFileIOArchiveEntry.h"
#include "nsIWebserverFileIOEntry.h"
#include "nsIZipReader.h"
#include "nsString.h"

class nsWebserverFileIOArchiveEntry final : public nsIWebserverFileIOArchiveEntry {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERIOENTRY
  NS_DECL_NSIWEBSERVERFILEIOARCHIVEENTRY

  static constexpr uint64_t kTypeId = 0x8B0C887D2EC758D3ull;

  // aPath: the package's path, "/", then the member's name in the archive
  // (a directory member's ending with "/"); aSize: the member's
  // uncompressed size as the archive's index gave it; aArchive: the open
  // archive that index came from (null for a directory member, which is
  // never read).
  nsWebserverFileIOArchiveEntry(const nsAString& aPath, bool aIsDirectory, uint64_t aSize,
                                nsIWebserverFileIOEntry* aPackage, nsIZipReader* aArchive);

 private:
  ~nsWebserverFileIOArchiveEntry() = default;
  // The member's name in the archive: what follows the package's path.
  bool MemberName(nsACString& member) const;

  const nsString mPath;
  const bool mIsDirectory;
  const uint64_t mMemberSize;
  const nsCOMPtr<nsIWebserverFileIOEntry> mPackage;
  const nsCOMPtr<nsIZipReader> mArchive;
};

#endif
