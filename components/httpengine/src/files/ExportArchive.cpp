#include "files/ExportArchive.h"

#include <climits>
#include <cstdlib>

#include <atomic>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "ListedChild.h"
#include "Log4Sequence.h"
#include "files/TarHeader.h"
#include "nsIEventTarget.h"
#include "nsIFile.h"
#include "nsIProperty.h"
#include "nsIRunnable.h"
#include "nsISimpleEnumerator.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverFileIOEntry.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "vemto/FailureCodes.h"
#include "vemto/StreamUtils.h"

namespace vemto::httpengine {

namespace {

std::atomic<uint32_t> gRunningJobs{0};

void Warn(const char* text) {
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("debug");
  LOG4_WARN(logger, "'%s'", text);
}

// Every byte or a failure: a short write is one too.
nsresult WriteAll(nsIOutputStream* out, const char* data, uint64_t length) {
  uint64_t done = 0;
  nsresult rv =
      NS_WorkWithStream([&](uint32_t max, uint64_t offset,
                            uint32_t* moved) { return out->Write(data + offset, max, moved); },
                        length, &done);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(done == length, NS_ERROR_FAILURE);
  return NS_OK;
}

nsresult WriteZeros(nsIOutputStream* out, uint64_t count) {
  static const char kZeros[kTarBlockSize] = {};
  while (count > 0) {
    const uint64_t piece = count < kTarBlockSize ? count : kTarBlockSize;
    nsresult rv = WriteAll(out, kZeros, piece);
    NS_ENSURE_SUCCESS(rv, rv);
    count -= piece;
  }
  return NS_OK;
}

// The entry's content, which must be exactly `size` bytes long.
nsresult CopyContent(nsIOutputStream* out, nsIInputStream* in, uint64_t size) {
  std::vector<char> buffer(16384);
  uint64_t left = size;
  while (left > 0) {
    const uint32_t want = left < buffer.size() ? uint32_t(left) : uint32_t(buffer.size());
    uint32_t got = 0;
    nsresult rv = in->Read(buffer.data(), want, &got);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(got > 0, NS_ERROR_FAILURE);  // shorter than its size
    rv = WriteAll(out, buffer.data(), got);
    NS_ENSURE_SUCCESS(rv, rv);
    left -= got;
  }
  char extra = 0;
  uint32_t got = 0;
  if (NS_SUCCEEDED(in->Read(&extra, 1, &got))) NS_ENSURE_TRUE(got == 0, NS_ERROR_FAILURE);
  return WriteZeros(out, TarPadding(size));
}

struct Described {
  std::string path;  // relative, UTF-8
  bool directory = false;
  uint64_t size = 0;
  int64_t mtimeSeconds = 0;
};

// The entry's relative path and header values.
nsresult Describe(nsIWebserverIOEntry* entry, uint32_t rootLength, Described& out) {
  nsAutoString path;
  nsresult rv = entry->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(path.Length() >= rootLength, NS_ERROR_UNEXPECTED);
  nsAutoCString relative;
  CopyUTF16toUTF8(Substring(path, rootLength), relative);
  out.path.assign(relative.get(), relative.Length());
  rv = entry->GetIsDirectory(&out.directory);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!out.directory) {
    rv = entry->GetSize(&out.size);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  int64_t millis = 0;
  out.mtimeSeconds =
      NS_SUCCEEDED(entry->GetLastModifiedTime(&millis)) && millis > 0 ? millis / 1000 : 0;
  return NS_OK;
}

// Whether the entry goes into the archive (`included`): one removed since
// it was listed is not, nor one whose name a tar header cannot hold (that
// is logged); any other failure to describe it ends the archive.
nsresult DescribeMember(nsIWebserverIOEntry* entry, uint32_t rootLength, Described& out,
                        bool& included) {
  included = false;
  nsresult rv = Describe(entry, rootLength, out);
  if (rv == NS_ERROR_FILE_NOT_FOUND) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  if (out.path.size() > kMaxExportPathBytes) {
    Warn("export path too long, left out");
    return NS_OK;
  }
  included = true;
  return NS_OK;
}

// What names a directory however it is reached: the real path of the
// file system directory behind it (links resolved), or, for a directory no
// file system holds, its storage path.
std::string DirectoryIdentity(nsIWebserverIOEntry* aEntry) {
  nsCOMPtr<nsIWebserverFileIOEntry> fileEntry = do_QueryInterface(aEntry);
  if (!fileEntry) {
    nsCOMPtr<nsIWebserverIOEntry> delegate;
    if (NS_SUCCEEDED(aEntry->GetDelegateEntry(getter_AddRefs(delegate))) && delegate) {
      fileEntry = do_QueryInterface(delegate);
    }
  }
  nsCOMPtr<nsIFile> file;
  nsAutoCString native;
  if (fileEntry && NS_SUCCEEDED(fileEntry->GetFile(getter_AddRefs(file))) && file &&
      NS_SUCCEEDED(file->GetNativePath(native))) {
    char resolved[PATH_MAX];
    if (realpath(native.get(), resolved)) return std::string("file:") + resolved;
  }
  nsAutoString path;
  if (NS_FAILED(aEntry->GetPath(path))) return {};
  return "storage:" + std::string(NS_ConvertUTF16toUTF8(path).get());
}

class ExportJob final : public nsIRunnable {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  ExportJob(nsIWebserverIOManager* ioManager, nsIAsyncOutputStream* out,
            nsIWebserverContext* context, nsIWebserverIOTransaction* transaction,
            nsIWebserverIOEntry* root)
      : mIOManager(ioManager),
        mOut(out),
        mContext(context),
        mTransaction(transaction),
        mRoot(root) {}

  NS_IMETHOD Run() override {
    mRan = true;
    nsresult rv = NS_OK;
    nsCOMPtr<nsIWebserverContextManager> contexts =
        do_GetService(NS_WEBSERVERCONTEXTMANAGER_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) rv = contexts->SetCurrentContext(mContext);
    if (NS_SUCCEEDED(rv)) rv = WriteArchive();
    if (NS_FAILED(rv)) Warn("export ended early");
    // The slot is free before the reader sees the end, so a client that
    // has its whole archive may start the next export at once.
    ReleaseSlot();
    mOut->CloseWithStatus(rv);
    if (contexts) contexts->SetCurrentContext(nullptr);
    return NS_OK;
  }

 private:
  ~ExportJob() {
    // A job dropped unrun must not leave the reader a clean, empty end.
    if (!mRan) mOut->CloseWithStatus(NS_ERROR_ABORT);
    ReleaseSlot();
  }

  void ReleaseSlot() {
    if (mHoldsSlot.exchange(false)) gRunningJobs.fetch_sub(1);
  }

  nsresult WriteArchive() {
    nsAutoString rootPath;
    nsresult rv = mRoot->GetPath(rootPath);
    NS_ENSURE_SUCCESS(rv, rv);
    const uint32_t rootLength = rootPath.Length();
    std::deque<nsCOMPtr<nsIWebserverIOEntry>> queue{mRoot};
    // Every directory the walk has entered: a link back to one of them (or
    // a second link to the same place) would make the walk endless, in
    // breadth as much as in depth, so each directory is archived once.
    std::set<std::string> walked;
    std::string header;
    while (!queue.empty()) {
      nsCOMPtr<nsIWebserverIOEntry> directory = queue.front();
      queue.pop_front();
      if (!walked.insert(DirectoryIdentity(directory)).second) {
        Warn("directory already in the archive, left out");
        continue;
      }
      nsAutoString path;
      rv = directory->GetPath(path);
      NS_ENSURE_SUCCESS(rv, rv);
      if (path.Length() > rootLength) {
        Described described;
        bool included = false;
        rv = DescribeMember(directory, rootLength, described, included);
        NS_ENSURE_SUCCESS(rv, rv);
        if (!included) continue;
        header.clear();
        AppendTarHeader({described.path, true, 0, described.mtimeSeconds}, header);
        rv = WriteAll(mOut, header.data(), header.size());
        NS_ENSURE_SUCCESS(rv, rv);
      }
      // A directory that cannot be read ends the archive early: its client
      // gets an archive that breaks off, never one that looks whole.
      nsCOMPtr<nsISimpleEnumerator> children;
      rv = mIOManager->GetChildEntries(path, mContext, mTransaction, nullptr,
                                       getter_AddRefs(children));
      if (rv == NS_ERROR_FILE_NOT_FOUND) continue;  // removed since it was listed
      NS_ENSURE_SUCCESS(rv, rv);
      rv = WriteChildren(children, rootLength, queue);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return WriteZeros(mOut, 2 * kTarBlockSize);
  }

  // The files of one directory; its subdirectories join the queue.
  nsresult WriteChildren(nsISimpleEnumerator* children, uint32_t rootLength,
                         std::deque<nsCOMPtr<nsIWebserverIOEntry>>& queue) {
    bool more = false;
    std::string header;
    for (;;) {
      // Listings are read as they are asked for: a read that fails
      // part-way breaks the archive off, as one at the folder's start does.
      nsresult listed = children->HasMoreElements(&more);
      NS_ENSURE_SUCCESS(listed, listed);
      if (!more) break;
      nsCOMPtr<nsISupports> element;
      if (NS_FAILED(children->GetNext(getter_AddRefs(element))) || !element) {
        Warn("error while getting next element");
        continue;
      }
      nsCOMPtr<nsIWebserverIOEntry> child = EntryOf(element);
      if (!child) continue;
      bool isDirectory = false;
      nsresult rv = child->GetIsDirectory(&isDirectory);
      if (rv == NS_ERROR_FILE_NOT_FOUND) continue;  // removed since it was listed
      NS_ENSURE_SUCCESS(rv, rv);
      if (isDirectory) {
        queue.push_back(child);
        continue;
      }
      Described described;
      bool included = false;
      rv = DescribeMember(child, rootLength, described, included);
      NS_ENSURE_SUCCESS(rv, rv);
      if (!included) continue;
      nsCOMPtr<nsIInputStream> input;
      rv = child->GetInput(getter_AddRefs(input));
      if (rv == NS_ERROR_FILE_NOT_FOUND) continue;  // removed since it was listed
      NS_ENSURE_SUCCESS(rv, rv);
      NS_ENSURE_TRUE(input, NS_ERROR_UNEXPECTED);
      header.clear();
      AppendTarHeader({described.path, false, described.size, described.mtimeSeconds}, header);
      rv = WriteAll(mOut, header.data(), header.size());
      NS_ENSURE_SUCCESS(rv, rv);
      rv = CopyContent(mOut, input, described.size);
      input->Close();
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return NS_OK;
  }

  static nsCOMPtr<nsIWebserverIOEntry> EntryOf(nsISupports* element) {
    nsCOMPtr<nsIProperty> property = do_QueryInterface(element);
    nsCOMPtr<nsIWebserverIOEntry> entry;
    if (NS_FAILED(vemto::webserver::ListedChildEntry(property, entry))) {
      Warn("a listed child without its entry, left out");
      return nullptr;
    }
    return entry;
  }

  nsCOMPtr<nsIWebserverIOManager> mIOManager;
  nsCOMPtr<nsIAsyncOutputStream> mOut;
  nsCOMPtr<nsIWebserverContext> mContext;
  nsCOMPtr<nsIWebserverIOTransaction> mTransaction;
  nsCOMPtr<nsIWebserverIOEntry> mRoot;
  std::atomic<bool> mHoldsSlot{true};
  bool mRan = false;
};

NS_IMPL_ISUPPORTS(ExportJob, nsIRunnable)

}  // namespace

nsresult StartExport(nsIWebserverIOManager* ioManager, nsIAsyncOutputStream* out,
                     nsIWebserverContext* context, nsIWebserverIOTransaction* transaction,
                     nsIWebserverIOEntry* root, uint32_t maxJobs) {
  NS_ENSURE_ARG_POINTER(ioManager);
  NS_ENSURE_ARG_POINTER(out);
  NS_ENSURE_ARG_POINTER(root);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIEventTarget> pool = do_GetService("@vemto/vemtothreadpool;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  uint32_t running = gRunningJobs.load();
  do {
    if (running >= maxJobs) return NS_ERROR_RESOURCES_SPENT;
  } while (!gRunningJobs.compare_exchange_weak(running, running + 1));
  // From here the job's destructor gives the slot back.
  nsCOMPtr<nsIRunnable> job = new ExportJob(ioManager, out, context, transaction, root);
  rv = pool->Dispatch(job, 0);
  if (NS_FAILED(rv)) out->CloseWithStatus(rv);
  return rv;
}

}  // namespace vemto::httpengine
