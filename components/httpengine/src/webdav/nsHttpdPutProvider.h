// The PUT provider: a request body becomes a file of the storage tree, or a
// byte range of one, or, with the header "x-unarchive", the members of the
// zip archive it carries unpacked beside the request path. Every change is
// staged in a transaction and reaches the storage only when all of it has
// been written, so a refused or broken upload changes nothing.
#ifndef HTTPENGINE_WEBDAV_NSHTTPDPUTPROVIDER_H
#define HTTPENGINE_WEBDAV_NSHTTPDPUTPROVIDER_H

#include <cstdint>
#include "nsCOMPtr.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIWebserverIOEntry.h"
#include "nsString.h"
#include "webdav/StorageChangeServices.h"
#include "webdav/StorageStaging.h"

class nsIZipReader;

class nsHttpdPutProvider final : public nsIHttpdMethodProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDMETHODPROVIDER

  nsresult Init() { return mServices.Init(); }

 private:
  ~nsHttpdPutProvider() = default;

  // What one request asked for once its headers have been checked.
  struct Upload {
    nsString path;
    nsString parent;  // ends in "/"
    nsCOMPtr<nsIWebserverIOEntry> target;
    bool replace = true;
    uint64_t offset = 0;
    uint64_t length = 0;
    bool noOverwrite = false;  // "Overwrite: F"
    uint16_t success = 201;
    // The conditional headers have set the answer.
    bool answered = false;
  };

  // The checks before any byte of the body is read; `status` is the answer
  // when one of them refuses (0: go on).
  nsresult CheckRequest(nsIHttpdMethodProviderData* data, Upload& upload, uint16_t& status);
  // The range of a "range" header, or the whole body without one.
  nsresult ReadRange(nsIHttpdMethodProviderData* data, Upload& upload, uint16_t& status);

  // x-unarchive (nsHttpdPutProviderUnarchive.cpp): the body is staged
  // apart, as an archive that is never committed; its members are checked,
  // every one, before the first is staged in `transaction`.
  struct ArchivePlan;
  // Commits the staging when every member is staged, as one change: every
  // member placed, or none (StorageStaging::CommitWhole).
  nsresult Unarchive(nsIHttpdMethodProviderData* data, const Upload& upload,
                     vemto::httpengine::StorageStaging& staging, uint16_t& status);
  // Each step below stops with NS_ERROR_ABORT once the request's client
  // has gone (CallerGone), before its next member.
  // The members' paths below the upload's folder, the folders they need and
  // their total size; 403 for a name that leaves the folder or a link.
  nsresult PlanMembers(nsIHttpdMethodProviderData* data, const Upload& upload, nsIZipReader* reader,
                       ArchivePlan& plan, uint16_t& status);
  // Whether each folder to make and each file to write may be made or
  // written, as the members would change the storage.
  nsresult CheckPlan(nsIHttpdMethodProviderData* data, const Upload& upload, nsIZipReader* reader,
                     nsIWebserverIOTransaction* transaction, ArchivePlan& plan, uint16_t& status);
  // Every file member inflated and its checksum checked before the first
  // is staged: a damaged archive stages nothing (400).
  nsresult TestPlan(nsIHttpdMethodProviderData* data, const Upload& upload, nsIZipReader* reader,
                    uint16_t& status);
  // Stages the members in `transaction`, each looked up as `view` shows
  // it (the transaction the plan was checked in).
  nsresult StagePlan(nsIHttpdMethodProviderData* data, const Upload& upload, nsIZipReader* reader,
                     nsIWebserverIOTransaction* view, nsIWebserverIOTransaction* transaction,
                     const ArchivePlan& plan);

  vemto::httpengine::StorageChangeServices mServices;
};

#endif
