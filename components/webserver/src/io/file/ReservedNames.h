// The names the file storage keeps for itself: deletion markers and files
// half-way into place. Clients may neither make nor reach them.
#ifndef IO_FILE_RESERVEDNAMES_H
#define IO_FILE_RESERVEDNAMES_H

#include "nsString.h"

namespace vemto::webserver {

// Ends the name of a deletion marker: "a.txt.webserverdeleted" hides "a.txt".
inline constexpr char16_t kDeletionMarkerSuffix[] = u".webserverdeleted";

// Whether an element of the request path `aPath` ends with a reserved
// suffix (a final "/" aside).
bool HoldsReservedName(const nsAString& aPath);

}  // namespace vemto::webserver

#endif
