// The answers of PROPFIND and PROPPATCH: a "D:multistatus" document with one
// "D:response" per entry, its properties grouped in one "D:propstat" per
// status, and the "D:error" body of a refused request. The properties
// without a loader are written here, asking the lock provider and the MIME
// service on the calling thread, and the storage security service and the
// DOM (lock discovery, supported locks) on the main thread. May be called
// from any thread; from a worker, the main thread is only borrowed for
// those small pieces.
#ifndef HTTPENGINE_WEBDAV_MULTISTATUS_H
#define HTTPENGINE_WEBDAV_MULTISTATUS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "nsIHttpdLockProvider.h"
#include "nsIInputStream.h"
#include "nsIMIMEService.h"
#include "nsIWebserverContext.h"
#include "nsIWebserverSecurity.h"
#include "response/SpooledBody.h"
#include "webdav/PropertyTable.h"

namespace vemto::httpengine {

struct MultistatusWriter {
  nsIHttpdLockProvider* locks = nullptr;
  nsIMIMEService* mime = nullptr;
  nsIWebserverSecurity* security = nullptr;  // may be null
  nsIWebserverContext* context = nullptr;    // the request's user; may be null
  // allprop leaves out the properties that have no value; otherwise a
  // property without one is answered 404.
  bool allprop = false;
  // propname: every property the entry has, as an empty element under 200.
  bool namesOnly = false;
  // PROPPATCH: each result carries its own status.
  bool patch = false;
};

struct MultistatusCache;

// The document written one entry at a time, as the entries are read: what
// it holds does not grow with their number (response/SpooledBody.h).
class MultistatusDocument {
 public:
  explicit MultistatusDocument(const MultistatusWriter& writer);
  ~MultistatusDocument();

  // One "D:response"; its entry may go once this returns.
  nsresult Add(const EntryAnswer& entry);
  // The document's bytes and their count.
  nsresult Finish(nsIInputStream** body, uint64_t* length);

 private:
  const MultistatusWriter& mWriter;
  std::unique_ptr<MultistatusCache> mCache;
  SpooledBody mBody;
};

// The document of these entries as bytes and their count.
nsresult WriteMultistatus(const MultistatusWriter& writer, const std::vector<EntryAnswer>& entries,
                          nsIInputStream** body, uint64_t* length);

// A "D:error" document holding one empty precondition element of "DAV:"
// (e.g. "propfind-finite-depth").
nsresult WriteDavError(const nsAString& condition, nsIInputStream** body, uint32_t* length);

}  // namespace vemto::httpengine

#endif
