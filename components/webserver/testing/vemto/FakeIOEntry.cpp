/*
 * Fakes a storage entry held in memory, so that tests can see which operations their subject asked
 * for. The path, kind, size, time and contents getters answer from optional fields and leave no
 * trace while their field is set. With the field unset, they go through Record like the remaining
 * operations, which notes the method's name and returns `answer`.
 */
#include "vemto/FakeIOEntry.h"

#include "nsIFile.h"
#include "nsStreamUtils.h"
#include "nsString.h"

namespace vemto::test {

NS_IMPL_ISUPPORTS(FakeIOEntry, nsIWebserverIOEntry)

FakeIOEntry::FakeIOEntry(std::u16string aPath, std::string aContents, uint64_t aSize)
    : path(std::move(aPath)), size(aSize), contents(std::move(aContents)) {
  // Reads the member, not aPath, which has been moved from by now. back() needs a non-empty
  // string, so the empty path is tested first. "/a/" gives true, "/a" and "" give false.
  directory = !path->empty() && path->back() == u'/';
}

// Notes the call even when it is going to fail. Outputs are filled only when `answer` is a
// success, so with the default answer the caller's variables stay untouched; an empty aFillOutputs
// is skipped.
nsresult FakeIOEntry::Record(const char* aName, const std::function<void()>& aFillOutputs) {
  calls.push_back(aName);
  if (NS_SUCCEEDED(answer) && aFillOutputs) aFillOutputs();
  return answer;
}

NS_IMETHODIMP FakeIOEntry::GetPath(nsAString& aPath) {
  if (!path) return Record("GetPath");
  aPath.Assign(path->data(), uint32_t(path->size()));
  return NS_OK;
}
NS_IMETHODIMP FakeIOEntry::GetIsDirectory(bool* aDirectory) {
  if (!directory) return Record("GetIsDirectory");
  *aDirectory = *directory;
  return NS_OK;
}
NS_IMETHODIMP FakeIOEntry::GetSize(uint64_t* aSize) {
  if (!size) return Record("GetSize");
  *aSize = *size;
  return NS_OK;
}
NS_IMETHODIMP FakeIOEntry::GetLastModifiedTime(int64_t* aTime) {
  if (!lastModified) return Record("GetLastModifiedTime");
  *aTime = *lastModified;
  return NS_OK;
}
NS_IMETHODIMP FakeIOEntry::GetInput(nsIInputStream** aStream) {
  if (!contents) return Record("GetInput");
  // Reached only when contents are set, and not noted in `calls`.
  if (NS_FAILED(inputFailure)) return inputFailure;
  // The explicit length keeps NUL bytes inside the contents.
  return NS_NewCStringInputStream(aStream, nsCString(contents->data(), uint32_t(contents->size())));
}

NS_IMETHODIMP FakeIOEntry::GetTemporaryDirectory(nsIFile** aDirectory) {
  return Record("GetTemporaryDirectory", [&] { *aDirectory = nullptr; });
}
NS_IMETHODIMP FakeIOEntry::GetCanWrite(bool* aCanWrite) {
  return Record("GetCanWrite", [&] { *aCanWrite = true; });
}
NS_IMETHODIMP FakeIOEntry::VerifySpaceAvailable(uint64_t aSize, bool* aEnough) {
  // An exact match, not a minimum: 41 and 43 are both answered with false.
  return Record("VerifySpaceAvailable", [&] { *aEnough = aSize == 42; });
}
NS_IMETHODIMP FakeIOEntry::Put(nsIInputStream*, uint64_t aOffset, uint64_t aLength,
                               uint64_t* aWritten) {
  // The stream is not read. Offset 10 with length 5 reports 15, which shows that both arguments
  // arrived.
  return Record("Put", [&] { *aWritten = aOffset + aLength; });
}

// #name turns the method's name into the text kept in `calls`. The commas in a signature stand
// inside its parentheses, so the preprocessor takes it as one argument.
#define RECORDED(name, signature) \
  NS_IMETHODIMP FakeIOEntry::signature { return Record(#name); }
RECORDED(GetDelegateEntry, GetDelegateEntry(nsIWebserverIOEntry**))
RECORDED(GetTypeId, GetTypeId(uint64_t*))
RECORDED(GetExists, GetExists(bool*))
RECORDED(SetLastModifiedTime, SetLastModifiedTime(int64_t))
RECORDED(GetCreationTime, GetCreationTime(int64_t*))
RECORDED(GetETag, GetETag(nsACString&))
RECORDED(GetId, GetId(nsACString&))
RECORDED(GetOwner, GetOwner(nsACString&))
RECORDED(GetCanDelete, GetCanDelete(bool*))
RECORDED(Delete, Delete())
RECORDED(Move, Move(nsIWebserverIOEntry*))
RECORDED(Copy, Copy(nsIWebserverIOEntry*))
RECORDED(Mkcol, Mkcol())
RECORDED(CreateFile, CreateFile())
RECORDED(Clone, Clone(nsIWebserverIOEntry**))
RECORDED(GetVariant, GetVariant(const nsAString&, nsIWebserverIOEntry**))
#undef RECORDED

}  // namespace vemto::test
