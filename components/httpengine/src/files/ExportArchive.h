// The directory export archive: a job on the shared thread pool walks the
// tree breadth first and writes a tar stream into a pipe whose other end is
// the response body.
#ifndef HTTPENGINE_FILES_EXPORTARCHIVE_H
#define HTTPENGINE_FILES_EXPORTARCHIVE_H

#include <cstdint>

#include "nsIAsyncOutputStream.h"
#include "nsIWebserverContext.h"
#include "nsIWebserverIOEntry.h"
#include "nsIWebserverIOManager.h"
#include "nsIWebserverIOTransaction.h"

namespace vemto::httpengine {

// Paths longer than this are left out of an archive; a directory link loop
// ends there.
inline constexpr uint32_t kMaxExportPathBytes = 4096;

// Dispatches the job writing the archive of `root` into `out`. Each running
// job holds a pool thread while its client reads, so at most `maxJobs` run
// at once: a further one fails with NS_ERROR_RESOURCES_SPENT before anything
// is dispatched. The job closes `out` when it ends.
nsresult StartExport(nsIWebserverIOManager* ioManager, nsIAsyncOutputStream* out,
                     nsIWebserverContext* context, nsIWebserverIOTransaction* transaction,
                     nsIWebserverIOEntry* root, uint32_t maxJobs);

}  // namespace vemto::httpengine

#endif
