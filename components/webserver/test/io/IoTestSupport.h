// Storage tests work on real files of the fixture's temporary folder, with
// the component model started.
#ifndef WEBSERVER_TEST_IOTESTSUPPORT_H
#define WEBSERVER_TEST_IOTESTSUPPORT_H

#include <prio.h>

#include <string>

#include "ProfileFixture.h"
#include "nsIFile.h"
#include "nsIInputStream.h"

class IoTest : public ProfileFixture {
 protected:
  std::string PathOf(const std::string& name) const { return mTemp + "/" + name; }
  nsCOMPtr<nsIFile> FileOf(const std::string& name) const;
};

// File information as a provider would read it.
PRFileInfo64 InfoOf(PRFileType type, int64_t size, PRTime created, PRTime modified);

// `count` bytes that differ from one position to the next (a misplaced
// window shows).
std::string Bytes(size_t count, unsigned seed = 0);
nsCOMPtr<nsIInputStream> StreamOf(const std::string& bytes);

#endif
