// NSS must be up before any digest or cipher runs. The host initialises it
// on the profile's database at start-up; where nothing did (unit tests,
// tools), the first user brings it up without a database.
#ifndef VEMTO_CRYPTOHASHNSSINIT_H
#define VEMTO_CRYPTOHASHNSSINIT_H

#include "nscore.h"

namespace vemto::crypto {

// NS_OK when NSS is (now) initialised; safe to call from any thread.
nsresult EnsureNssInitialized();

}  // namespace vemto::crypto

#endif
