/*
 * Serves a listing through an enumerator that pulls children from a source one at a time, and
 * makes the items such a source can hand out. HasMoreElements and GetNext share a one-item buffer
 * that Fill loads, so either may be called first and repeated HasMoreElements calls skip no child.
 * NextChild wraps the pair for callers that want a null item at the end.
 */
#include "io/entry/LazyChildren.h"

#include <utility>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIProperty.h"
#include "nsISupportsPrimitives.h"
#include "nsIVariant.h"
#include "nsIWritableVariant.h"

namespace vemto::webserver {

namespace {

class LazyChildren final : public nsISimpleEnumerator {
 public:
  // Only the reference count is thread-safe: Fill changes the fields without a lock, so calls on
  // one enumerator must not overlap.
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISIMPLEENUMERATOR

  explicit LazyChildren(ChildSource aSource) : mSource(std::move(aSource)) {}

 private:
  ~LazyChildren() = default;
  // Reads one child ahead, so that HasMoreElements can answer.
  nsresult Fill();

  ChildSource mSource;
  // The child read ahead and not yet handed out; null before the first read, after GetNext took
  // it, and at the end.
  nsCOMPtr<nsISupports> mNext;
  nsresult mFailure = NS_OK;
  bool mEnded = false;
};

NS_IMPL_ISUPPORTS(LazyChildren, nsISimpleEnumerator)

nsresult LazyChildren::Fill() {
  // Once ended, the stored result is repeated: a failed read fails every later call too, while a
  // plain end keeps answering NS_OK with no item.
  if (mNext || mEnded) return mFailure;
  mFailure = mSource(mNext);
  if (NS_FAILED(mFailure) || !mNext) {
    // A source may have set an item and still failed; that item must not be handed out.
    mNext = nullptr;
    mEnded = true;
    // What the source holds (an open directory) goes with its end.
    mSource = nullptr;
  }
  return mFailure;
}

NS_IMETHODIMP LazyChildren::HasMoreElements(bool* aMore) {
  NS_ENSURE_ARG_POINTER(aMore);
  nsresult rv = Fill();
  *aMore = mNext != nullptr;
  return rv;
}

NS_IMETHODIMP LazyChildren::GetNext(nsISupports** aItem) {
  NS_ENSURE_ARG_POINTER(aItem);
  *aItem = nullptr;
  nsresult rv = Fill();
  NS_ENSURE_SUCCESS(rv, rv);
  // Asking past a normal end is an error here, which is why NextChild asks HasMoreElements first.
  if (!mNext) return NS_ERROR_FAILURE;
  // Handing over the reference empties the buffer, so the next Fill reads on.
  mNext.forget(aItem);
  return NS_OK;
}

// A child's name and entry; the variant is made only when asked for.
class EntryProperty final : public nsIProperty {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPROPERTY

  EntryProperty(const nsAString& aName, nsIWebserverIOEntry* aEntry)
      : mName(aName), mEntry(aEntry) {}

 private:
  ~EntryProperty() = default;
  const nsString mName;
  const nsCOMPtr<nsIWebserverIOEntry> mEntry;
};

NS_IMPL_ISUPPORTS(EntryProperty, nsIProperty)

NS_IMETHODIMP EntryProperty::GetName(nsAString& aName) {
  aName.Assign(mName);
  return NS_OK;
}

NS_IMETHODIMP EntryProperty::GetValue(nsIVariant** aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(NS_VARIANT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = value->SetAsISupports(mEntry);
  NS_ENSURE_SUCCESS(rv, rv);
  value.forget(aValue);
  return NS_OK;
}

}  // namespace

nsresult NewLazyChildren(ChildSource aSource, nsISimpleEnumerator** aChildren) {
  NS_ENSURE_ARG_POINTER(aChildren);
  nsCOMPtr<nsISimpleEnumerator> children = new LazyChildren(std::move(aSource));
  children.forget(aChildren);
  return NS_OK;
}

nsresult NextChild(nsISimpleEnumerator* aChildren, nsCOMPtr<nsISupports>& aItem) {
  aItem = nullptr;
  bool more = false;
  // This call does the read, so a source's failure surfaces here and `aItem` stays null.
  nsresult rv = aChildren->HasMoreElements(&more);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!more) return NS_OK;
  return aChildren->GetNext(getter_AddRefs(aItem));
}

nsresult NameItem(const nsAString& aName, nsCOMPtr<nsISupports>& aItem) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsISupportsString> name = do_CreateInstance(NS_SUPPORTS_STRING_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = name->SetData(aName);
  NS_ENSURE_SUCCESS(rv, rv);
  aItem = name;
  return NS_OK;
}

nsresult EntryItem(const nsAString& aName, nsIWebserverIOEntry* aEntry,
                   nsCOMPtr<nsISupports>& aItem) {
  NS_ENSURE_TRUE(aEntry, NS_ERROR_UNEXPECTED);
  aItem = static_cast<nsIProperty*>(new EntryProperty(aName, aEntry));
  return NS_OK;
}

}  // namespace vemto::webserver
