/*
 * Reads JSON files into a property bag held by a variant, and replaces files so that a crash
 * leaves either the old or the new content. A caller gets the variant and bag as a pair, changes
 * the bag, and passes the variant to WriteJsonObject, which serializes it and hands the text to
 * WriteFileAtomically. The temporary name is derived from the target's in one place, so that
 * RemoveUnfinishedWrite finds what an interrupted write left. The one piece of shared state is the
 * test hook, which is atomic.
 */
#include "registry/ConfigFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIWritablePropertyBag.h"
#include "nsVariant.h"
#include "registry/RegistryFiles.h"
#include "registry/RegularFiles.h"
#include "vemto/JsonUtils.h"

namespace vemto::radiohub {

namespace {

std::atomic<testing::BeforeRenameHook> gBeforeRename{nullptr};

// Where a file's new content is written before it is renamed over it.
nsresult TemporaryPath(nsIFile* aFile, std::string* aPath) {
  nsAutoCString path;
  nsresult rv = aFile->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  *aPath = std::string(path.get()) + ".tmp";
  return NS_OK;
}

// Must be called straight after the failing system call, before another call can change errno.
nsresult FromErrno() {
  return errno == EACCES || errno == EPERM ? NS_ERROR_FILE_ACCESS_DENIED : NS_ERROR_FAILURE;
}

// Writes all of `aText` to a new file at `aPath` and flushes it.
nsresult WriteAndFlush(const std::string& aPath, const nsACString& aText) {
  // O_TRUNC drops what an interrupted write may have left under this name, and O_NOFOLLOW makes
  // the open fail if the name is a symbolic link.
  const int fd =
      open(aPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return FromErrno();
  const char* data = aText.BeginReading();
  size_t left = aText.Length();
  nsresult rv = NS_OK;
  while (left > 0 && NS_SUCCEEDED(rv)) {
    const ssize_t written = write(fd, data, left);
    // A signal before any byte was written is no error: the same bytes are tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      rv = FromErrno();
      break;
    }
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the next round starts at byte
    // 4 with 6 left.
    data += written;
    left -= size_t(written);
  }
  if (NS_SUCCEEDED(rv) && fsync(fd) != 0) rv = FromErrno();
  // The descriptor is closed on failure too, but a close error counts only when nothing failed
  // before, so the first error is the one returned.
  if (close(fd) != 0 && NS_SUCCEEDED(rv)) rv = FromErrno();
  return rv;
}

}  // namespace

nsresult ReadJsonObject(nsIFile* aFile, nsIVariant** aVariant, nsIWritablePropertyBag2** aBag) {
  *aVariant = nullptr;
  *aBag = nullptr;
  nsAutoCString path;
  nsresult rv = aFile->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  std::string text;
  rv = ReadRegularFile(path.get(), JsonUtils::kMaxTextSize, &text);
  // The size limit is the parser's own, so a longer file is treated like one that is not JSON:
  // NS_OK with both results null.
  if (rv == NS_ERROR_FILE_TOO_BIG) return NS_OK;  // no JSON text the parser takes
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIVariant> variant;
  nsCOMPtr<nsIWritablePropertyBag2> bag;
  if (!text.empty()) {
    JsonUtils::parseFromText(text, getter_AddRefs(variant));  // no object: no bag
    nsCOMPtr<nsISupports> object;
    if (variant && NS_SUCCEEDED(variant->GetAsISupports(getter_AddRefs(object))))
      bag = do_QueryInterface(object);
  }
  // Callers must test the bag and not just the result code. Both pointers are handed out together
  // or not at all.
  if (!bag) return NS_OK;
  variant.forget(aVariant);
  bag.forget(aBag);
  return NS_OK;
}

nsresult NewJsonObject(nsIVariant** aVariant, nsIWritablePropertyBag2** aBag) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWritablePropertyBag2> bag =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  RefPtr<nsVariant> holder = new nsVariant();
  // The variant keeps a reference to the bag, not a copy, so properties set in the bag later are
  // part of what the variant serializes to.
  rv = holder->SetAsISupports(bag);
  NS_ENSURE_SUCCESS(rv, rv);
  holder.forget(aVariant);
  bag.forget(aBag);
  return NS_OK;
}

nsresult WriteFileAtomically(nsIFile* aFile, const nsACString& aText) {
  nsAutoCString path;
  nsresult rv = aFile->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string target(path.get());
  std::string temporary;
  rv = TemporaryPath(aFile, &temporary);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteAndFlush(temporary, aText);
  if (NS_SUCCEEDED(rv)) {
    // A failure from the hook takes the same way as a failed write: no rename, and the temporary
    // file is removed.
    if (testing::BeforeRenameHook hook = gBeforeRename.load()) rv = hook();
  }
  if (NS_SUCCEEDED(rv) && rename(temporary.c_str(), target.c_str()) != 0) rv = FromErrno();
  if (NS_FAILED(rv)) {
    // The target has not been touched at this point, so removing the temporary file restores the
    // state before the call.
    unlink(temporary.c_str());
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The rename lasts through a crash only once the directory is flushed. The slash is kept in the
  // directory's name, so that "/x" gives "/" and not an empty path; a name without a slash lies in
  // the current directory.
  const size_t slash = target.rfind('/');
  rv = SyncNativePath(slash == std::string::npos ? "." : target.substr(0, slash + 1).c_str());
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult RemoveUnfinishedWrite(nsIFile* aFile) {
  std::string temporary;
  nsresult rv = TemporaryPath(aFile, &temporary);
  NS_ENSURE_SUCCESS(rv, rv);
  // ENOENT is the usual case, as a finished write has renamed its temporary file away.
  if (unlink(temporary.c_str()) != 0 && errno != ENOENT) return FromErrno();
  return NS_OK;
}

nsresult WriteJsonObject(nsIFile* aFile, nsIVariant* aValue) {
  nsAutoCString json;
  nsresult rv = JsonUtils::serializeToJSON(aValue, json);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteFileAtomically(aFile, json);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

void testing::SetBeforeRenameHook(BeforeRenameHook aHook) { gBeforeRename = aHook; }

}  // namespace vemto::radiohub
