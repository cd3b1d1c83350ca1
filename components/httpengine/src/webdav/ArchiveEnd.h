// Where an uploaded zip archive ends: at its end-of-central-directory record
// and the comment that record declares. A reader finds the record by
// searching back from the file's end and takes no notice of bytes after the
// comment, so an upload longer than the archive it declares would be
// unpacked as if it were whole.
#ifndef HTTPENGINE_WEBDAV_ARCHIVEEND_H
#define HTTPENGINE_WEBDAV_ARCHIVEEND_H

#include "nscore.h"

class nsIFile;

namespace vemto::httpengine {

// NS_OK when an end record in the tail of `archive` declares a comment that
// ends exactly at the file's last byte; NS_ERROR_FILE_CORRUPTED when none
// does; what the system says when the file cannot be read.
nsresult CheckArchiveEnd(nsIFile* archive);

}  // namespace vemto::httpengine

#endif
