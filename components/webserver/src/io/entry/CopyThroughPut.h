// A copy that the destination writes itself: for sources whose bytes are
// no file of their own (package members, documents in memory, files onto
// other kinds of entry).
#ifndef IO_ENTRY_COPYTHROUGHPUT_H
#define IO_ENTRY_COPYTHROUGHPUT_H

#include "nsIWebserverIOEntry.h"

namespace vemto::webserver {

// The source's whole input, `GetSize` bytes, through the destination's Put
// at offset 0. NS_ERROR_FAILURE when Put wrote fewer bytes.
nsresult CopyThroughPut(nsIWebserverIOEntry* source, nsIWebserverIOEntry* destination);

}  // namespace vemto::webserver

#endif
