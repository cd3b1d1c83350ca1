// Bringing NSS up on the profile's certificate and key database.
//
// The host calls InitNSS once, right after it knows its profile and before
// any service runs: the server certificate, its private key and any imported
// PKCS#12 chain then live in "sql:<profile>" (cert9.db, key4.db) and survive
// restarts. Services that only hash or encipher bring NSS up without a
// database on their first use when nobody did this; that is why the order
// matters: once such a service holds NSS objects, NSS can no longer be torn
// down and reopened underneath it, and InitNSS refuses instead
// (NS_ERROR_ALREADY_INITIALIZED).
#ifndef VEMTO_NSSINIT_H
#define VEMTO_NSSINIT_H

#include <string>

#include "nscore.h"

namespace vemto::core {

// Opens (creating when needed) the read-write database in `profileDir` with
// the internal key slot, and gives a fresh database the empty password so
// that nothing ever prompts. Calling it again for the same folder does
// nothing; for another folder while ours is open it answers
// NS_ERROR_ALREADY_INITIALIZED. NSS brought up by somebody else without a
// database is refused the same way (see above). When the database cannot be
// opened (damaged files, a read-only or full disk for a fresh one), `why`
// gets NSS's reason and the files are left as they are. A database file
// that is there but is no regular file whose bytes can be read (a folder, a
// link to nothing, a device that fails its reads) is refused before NSS
// sees it, with `why` naming the file: NSS would loop over it for good.
nsresult InitNSS(const std::string& profileDir, std::string* why = nullptr);

// For a run whose profile database InitNSS could not open: brings NSS up on
// a fresh database of the session's own, in a memory-backed temporary folder
// (`where`) that ShutdownNSS removes, so that TLS still works with a
// certificate made for the session. `why` as for InitNSS. The folders of
// earlier runs that ended without ShutdownNSS are removed on the way.
nsresult InitNSSForSession(std::string* where = nullptr, std::string* why = nullptr);

// Whether NSS runs on InitNSSForSession's database: nothing put in it
// outlives the process, so a certificate installed now is not kept.
bool NSSOnSessionDatabase();

// The folder InitNSS (or InitNSSForSession) opened, empty when it did not
// (or after ShutdownNSS).
std::string NSSProfileDir();

// Closes what InitNSS opened, for tests that want a fresh database and for
// an orderly exit (core Shutdown calls it before it closes the modules).
// Every NSS object must have been released before: NSS reports
// NS_ERROR_FAILURE (busy) otherwise, and the state is then NSS's shut-down
// state anyway.
nsresult ShutdownNSS();

// Makes NSS usable for digests and ciphers: NS_OK when it is already
// initialised (by InitNSS or anybody else), otherwise initialises it without
// a database.
nsresult EnsureNSSInitialized();

}  // namespace vemto::core

#endif
