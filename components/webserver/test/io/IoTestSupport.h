// Storage tests work on real files of the fixture's temporary folder, with
// the component model started.
#ifndef WEBSERVER_TEST_IOTESTSUPPORT_H
#define WEBSERVER_TEST_IOTESTSUPPORT_H

#include <prio.h>

#include <map>
#include <string>

#include "ProfileFixture.h"
#include "io/file/nsWebserverFileIOEntry.h"
#include "mozilla/RefPtr.h"
#include "nsIFile.h"
#include "nsIInputStream.h"
#include "nsISimpleEnumerator.h"

struct EntryOptions {
  bool writable = true;
  bool hasVariants = false;
  nsIWebserverIOEntry* delegate = nullptr;
};

class IoTest : public ProfileFixture {
 protected:
  std::string PathOf(const std::string& name) const { return mTemp + "/" + name; }
  nsCOMPtr<nsIFile> FileOf(const std::string& name) const;
  // The entry of mTemp/name as a provider makes it: the storage path
  // "/name", the information just read, mTemp as the storage's directory.
  RefPtr<nsWebserverFileIOEntry> EntryOf(const std::string& name, EntryOptions options = {});
};

// File information as a provider would read it.
PRFileInfo64 InfoOf(PRFileType type, int64_t size, PRTime created, PRTime modified);

// `count` bytes that differ from one position to the next (a misplaced
// window shows).
std::string Bytes(size_t count, unsigned seed = 0);
nsCOMPtr<nsIInputStream> StreamOf(const std::string& bytes);
// Everything `stream` gives until its end; a failed read fails the test.
std::string ReadAll(nsIInputStream* stream);
// What a provider's listing holds: each name, with the path of its entry
// for a listing of entries (empty for a listing of names).
std::map<std::string, std::string> ListingOf(nsISimpleEnumerator* listing);
// The entry's file object behind its base interface, for calls that take
// nsIWebserverIOEntry.
inline nsIWebserverIOEntry* AsEntry(nsWebserverFileIOEntry* entry) {
  return static_cast<nsWebserverIOEntryBase*>(entry);
}

#endif
