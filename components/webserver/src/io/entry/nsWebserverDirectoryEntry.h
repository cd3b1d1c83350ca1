// The entry of a directory that the storage tree shows without a storage
// behind it: a mount point, a directory above mount points, or a directory
// path that no storage holds yet. It is a directory whatever its exists
// flag says; making the collection goes to its delegate.
#ifndef IO_ENTRY_NSWEBSERVERDIRECTORYENTRY_H
#define IO_ENTRY_NSWEBSERVERDIRECTORYENTRY_H

#include "io/entry/nsWebserverIOEntryBase.h"

class nsWebserverDirectoryEntry final : public nsWebserverIOEntryBase {
 public:
  static constexpr uint64_t kTypeId = 0x22D98B59C8A14577ull;

  // aDelegate may be null: then the directory cannot be made.
  nsWebserverDirectoryEntry(const nsAString& aPath, bool aExists, nsIWebserverIOEntry* aDelegate);

  NS_IMETHOD GetTemporaryDirectory(nsIFile** aDirectory) override;
  NS_IMETHOD GetTypeId(uint64_t* aId) override;
  NS_IMETHOD GetSize(uint64_t* aSize) override;
  NS_IMETHOD GetLastModifiedTime(int64_t* aTime) override;
  NS_IMETHOD SetLastModifiedTime(int64_t aTime) override;
  NS_IMETHOD GetCreationTime(int64_t* aTime) override;
  NS_IMETHOD GetIsDirectory(bool* aIsDirectory) override;
  NS_IMETHOD GetETag(nsACString& aETag) override;
  NS_IMETHOD GetInput(nsIInputStream** aStream) override;
  NS_IMETHOD GetCanWrite(bool* aCanWrite) override;
  NS_IMETHOD GetCanDelete(bool* aCanDelete) override;
  NS_IMETHOD VerifySpaceAvailable(uint64_t aSize, bool* aEnough) override;
  NS_IMETHOD Put(nsIInputStream* aData, uint64_t aOffset, uint64_t aLength,
                 uint64_t* aWritten) override;
  NS_IMETHOD Delete() override;
  NS_IMETHOD Move(nsIWebserverIOEntry* aDestination) override;
  NS_IMETHOD Copy(nsIWebserverIOEntry* aDestination) override;
  NS_IMETHOD Mkcol() override;
  NS_IMETHOD CreateFile() override;
  NS_IMETHOD Clone(nsIWebserverIOEntry** aCopy) override;
  NS_IMETHOD GetVariant(const nsAString& aName, nsIWebserverIOEntry** aVariant) override;

 private:
  ~nsWebserverDirectoryEntry() override = default;
};

#endif
