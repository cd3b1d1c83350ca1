/*
 * Stores named variants in insertion order and serves them through the property bag interfaces.
 * mEntries holds the data, while mIndex maps names to positions and is filled only while there are
 * more than kIndexedFrom entries. Reads go through Find or PositionLocked, and the typed getters
 * then let the variant do the conversion. The typed setters wrap their value in a new variant and
 * end in SetProperty, so SetProperty and DeleteProperty are where the entries change and the two
 * containers must be kept in step.
 */
#include "nsHashPropertyBag.h"

#include "nsArrayEnumerator.h"
#include "nsIProperty.h"
#include "nsVariant.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace {

const nsCID kHashPropertyBagCID = NS_HASH_PROPERTY_BAG_CID;
VEMTO_BUILTIN_CLASS(kHashPropertyBagCID, NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID,
                    vemto::MakeEachTime<nsHashPropertyBag>);
VEMTO_BUILTIN_CLASS(kHashPropertyBagCID, NS_HASH_PROPERTY_BAG_CONTRACTID,
                    vemto::MakeEachTime<nsHashPropertyBag>);

// One name and value as the enumerator hands them out; a snapshot, so later
// changes to the bag do not show through.
class nsSimpleProperty final : public nsIProperty {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPROPERTY

  nsSimpleProperty(const nsAString& aName, nsIVariant* aValue) : mName(aName), mValue(aValue) {}

 private:
  // Private because lifetime is governed by the reference count; Release deletes the object.
  ~nsSimpleProperty() = default;
  const nsString mName;
  const nsCOMPtr<nsIVariant> mValue;
};

NS_IMPL_ISUPPORTS(nsSimpleProperty, nsIProperty)

NS_IMETHODIMP nsSimpleProperty::GetName(nsAString& aName) {
  aName.Assign(mName);
  return NS_OK;
}

NS_IMETHODIMP nsSimpleProperty::GetValue(nsIVariant** aValue) {
  if (!aValue) return NS_ERROR_NULL_POINTER;
  // The second reference is for the caller; forget hands it over without releasing it, and the
  // property keeps its own.
  nsCOMPtr<nsIVariant> value = mValue;
  value.forget(aValue);
  return NS_OK;
}

}  // namespace

// Written out as a map because nsIPropertyBag and nsISupports can be reached through more than one
// base. Naming nsIWritablePropertyBag fixes the path, which also gives the object one stable
// nsISupports pointer, as identity comparison requires.
NS_IMPL_ADDREF(nsHashPropertyBag)
NS_IMPL_RELEASE(nsHashPropertyBag)
NS_INTERFACE_MAP_BEGIN(nsHashPropertyBag)
NS_INTERFACE_MAP_ENTRY(nsIWritablePropertyBag)
NS_INTERFACE_MAP_ENTRY(nsIWritablePropertyBag2)
NS_INTERFACE_MAP_ENTRY(nsIPropertyBag2)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsIPropertyBag, nsIWritablePropertyBag)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIWritablePropertyBag)
NS_INTERFACE_MAP_END

namespace {

// Bags are mostly small (a request's fields, a call's arguments): up to
// this many names are found by looking along the entries, which costs less
// than hashing a copy of the name; a larger bag keeps an index.
constexpr size_t kIndexedFrom = 16;

}  // namespace

std::optional<size_t> nsHashPropertyBag::PositionLocked(const nsAString& aName) const {
  // The caller must hold mLock. An empty index means "scan the entries", not "no names", so a
  // partly filled index would hide the names it lacks.
  if (mIndex.empty()) {
    for (size_t i = 0; i < mEntries.size(); ++i) {
      if (mEntries[i].first.Equals(aName)) return i;
    }
    return std::nullopt;
  }
  // The lookup needs an nsString key, hence the copy that the scan above avoids.
  auto it = mIndex.find(nsString(aName));
  if (it == mIndex.end()) return std::nullopt;
  return it->second;
}

nsCOMPtr<nsIVariant> nsHashPropertyBag::Find(const nsAString& aName) {
  // Returns a counted reference, so the value stays alive after the lock is gone even if another
  // thread replaces or deletes the property. Null means that the name is missing, since
  // SetProperty refuses null values.
  std::lock_guard<std::mutex> guard(mLock);
  const std::optional<size_t> position = PositionLocked(aName);
  if (!position) return nullptr;
  return mEntries[*position].second;
}

// ---- nsIPropertyBag ---------------------------------------------------------

NS_IMETHODIMP nsHashPropertyBag::GetEnumerator(nsISimpleEnumerator** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::vector<nsCOMPtr<nsISupports>> items;
  {
    // Names and values are paired up under one lock, so the enumerator shows the bag as it was at
    // a single moment, in insertion order.
    std::lock_guard<std::mutex> guard(mLock);
    items.reserve(mEntries.size());
    for (const auto& [name, value] : mEntries)
      items.emplace_back(static_cast<nsIProperty*>(new nsSimpleProperty(name, value)));
  }
  nsCOMPtr<nsISimpleEnumerator> e = NS_NewArrayEnumerator(std::move(items));
  e.forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP nsHashPropertyBag::GetProperty(const nsAString& aName, nsIVariant** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsCOMPtr<nsIVariant> value = Find(aName);
  // A missing name is an error here, whereas Get reports it as a null result with NS_OK.
  if (!value) return NS_ERROR_FAILURE;
  value.forget(aResult);
  return NS_OK;
}

// ---- nsIPropertyBag2 ----------------------------------------------------------

#define VEMTO_BAG_TYPED_GETTER(_name, _type)                                                      \
  NS_IMETHODIMP nsHashPropertyBag::GetPropertyAs##_name(const nsAString& aProp, _type* aResult) { \
    if (!aResult) return NS_ERROR_NULL_POINTER;                                                   \
    nsCOMPtr<nsIVariant> value = Find(aProp);                                                     \
    if (!value) return NS_ERROR_FAILURE;                                                          \
    return value->GetAs##_name(aResult);                                                          \
  }

// Each expansion defines one getter, such as GetPropertyAsInt32. A missing name gives
// NS_ERROR_FAILURE; otherwise the variant's own result is passed on, so a failed conversion
// reaches the caller as its error code. The conversion runs after Find has given up the lock.
VEMTO_BAG_TYPED_GETTER(Int32, int32_t)
VEMTO_BAG_TYPED_GETTER(Uint32, uint32_t)
VEMTO_BAG_TYPED_GETTER(Int64, int64_t)
VEMTO_BAG_TYPED_GETTER(Uint64, uint64_t)
VEMTO_BAG_TYPED_GETTER(Double, double)
VEMTO_BAG_TYPED_GETTER(Bool, bool)

#undef VEMTO_BAG_TYPED_GETTER

NS_IMETHODIMP nsHashPropertyBag::GetPropertyAsAString(const nsAString& aProp, nsAString& aResult) {
  nsCOMPtr<nsIVariant> value = Find(aProp);
  if (!value) return NS_ERROR_FAILURE;
  return value->GetAsAString(aResult);
}

NS_IMETHODIMP nsHashPropertyBag::GetPropertyAsACString(const nsAString& aProp,
                                                       nsACString& aResult) {
  nsCOMPtr<nsIVariant> value = Find(aProp);
  if (!value) return NS_ERROR_FAILURE;
  return value->GetAsACString(aResult);
}

NS_IMETHODIMP nsHashPropertyBag::GetPropertyAsAUTF8String(const nsAString& aProp,
                                                          nsACString& aResult) {
  nsCOMPtr<nsIVariant> value = Find(aProp);
  if (!value) return NS_ERROR_FAILURE;
  return value->GetAsAUTF8String(aResult);
}

NS_IMETHODIMP nsHashPropertyBag::GetPropertyAsInterface(const nsAString& aProp, const nsIID& aIID,
                                                        void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  nsCOMPtr<nsIVariant> value = Find(aProp);
  if (!value) return NS_ERROR_FAILURE;
  // Fetched as plain nsISupports first, so that a failure to yield an object at all is told apart
  // from an object that lacks aIID.
  nsCOMPtr<nsISupports> object;
  nsresult rv = value->GetAsISupports(getter_AddRefs(object));
  if (NS_FAILED(rv)) return rv;
  if (!object) return NS_OK;  // a stored null stays null
  return object->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP nsHashPropertyBag::Get(const nsAString& aProp, nsIVariant** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  // For a missing name this writes null, so callers must test the pointer and not just the return
  // code.
  Find(aProp).forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP nsHashPropertyBag::HasKey(const nsAString& aProp, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  // Locks by itself because PositionLocked does not, and needs no reference to the value.
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = PositionLocked(aProp).has_value();
  return NS_OK;
}

// ---- nsIWritablePropertyBag ---------------------------------------------------

NS_IMETHODIMP nsHashPropertyBag::SetProperty(const nsAString& aName, nsIVariant* aValue) {
  // A name always has a variant; "no value" is an empty variant.
  if (!aValue) return NS_ERROR_INVALID_ARG;
  // Declared before the guard, so it is destroyed after it. Dropping the last reference to a value
  // may run foreign code, which could call back into the bag and block on mLock.
  nsCOMPtr<nsIVariant> old;  // released after the lock is given up
  std::lock_guard<std::mutex> guard(mLock);
  // An existing name keeps its position, so replacing a value neither alters the enumeration order
  // nor touches the index.
  if (const std::optional<size_t> position = PositionLocked(aName)) {
    old = std::move(mEntries[*position].second);
    mEntries[*position].second = aValue;
    return NS_OK;
  }
  mEntries.emplace_back(nsString(aName), aValue);
  if (mEntries.size() > kIndexedFrom) {
    // The 17th entry is the first to exceed kIndexedFrom. The index is then built from all 17
    // entries, the new one included; from the 18th on only the last entry needs adding.
    if (mIndex.empty()) {
      for (size_t i = 0; i < mEntries.size(); ++i) mIndex.emplace(mEntries[i].first, i);
    } else {
      mIndex.emplace(mEntries.back().first, mEntries.size() - 1);
    }
  }
  return NS_OK;
}

NS_IMETHODIMP nsHashPropertyBag::DeleteProperty(const nsAString& aName) {
  nsCOMPtr<nsIVariant> old;  // released after the lock is given up
  std::lock_guard<std::mutex> guard(mLock);
  const std::optional<size_t> found = PositionLocked(aName);
  if (!found) return NS_ERROR_FAILURE;
  const size_t position = *found;
  old = std::move(mEntries[position].second);
  // Must come before the erase below, because the key is read from the entry itself. Moving the
  // value out has left the name intact.
  if (!mIndex.empty()) mIndex.erase(mEntries[position].first);
  mEntries.erase(mEntries.begin() + ptrdiff_t(position));
  if (mEntries.size() <= kIndexedFrom) {
    // Back at 16 entries the bag returns to scanning. Clearing the whole index is what switches
    // PositionLocked over.
    mIndex.clear();
  } else {
    // Erasing from the vector moves the later entries down by one, so their stored positions must
    // follow. After deleting position 3, the entry indexed as 4 is found at 3, while 0 to 2 stay
    // as they are.
    for (auto& [name, index] : mIndex)
      if (index > position) --index;
  }
  return NS_OK;
}

// ---- nsIWritablePropertyBag2 --------------------------------------------------

template <class Setter>
nsresult nsHashPropertyBag::SetTyped(const nsAString& aName, Setter aSetter) {
  // The variant is filled before the bag is touched, so a failing setter leaves any earlier value
  // of that name in place. SetProperty takes mLock itself, so callers of this helper must not hold
  // it.
  RefPtr<nsVariant> value = new nsVariant();
  nsresult rv = aSetter(value.get());
  if (NS_FAILED(rv)) return rv;
  return SetProperty(aName, value);
}

NS_IMETHODIMP nsHashPropertyBag::SetPropertyAsInt32(const nsAString& aProp, int32_t aValue) {
  // Capturing by reference is enough, since SetTyped calls the lambda before it returns.
  return SetTyped(aProp, [&](nsVariant* v) { return v->SetAsInt32(aValue); });
}
NS_IMETHODIMP nsHashPropertyBag::SetPropertyAsUint32(const nsAString& aProp, uint32_t aValue) {
  return SetTyped(aProp, [&](nsVariant* v) { return v->SetAsUint32(aValue); });
}
NS_IMETHODIMP nsHashPropertyBag::SetPropertyAsInt64(const nsAString& aProp, int64_t aValue) {
  return SetTyped(aProp, [&](nsVariant* v) { return v->SetAsInt64(aValue); });
}
NS_IMETHODIMP nsHashPropertyBag::SetPropertyAsUint64(const nsAString& aProp, uint64_t aValue) {
  return SetTyped(aProp, [&](nsVariant* v) { return v->SetAsUint64(aValue); });
}
NS_IMETHODIMP nsHashPropertyBag::SetPropertyAsDouble(const nsAString& aProp, double aValue) {
  return SetTyped(aProp, [&](nsVariant* v) { return v->SetAsDouble(aValue); });
}
NS_IMETHODIMP nsHashPropertyBag::SetPropertyAsAString(const nsAString& aProp,
                                                      const nsAString& aValue) {
  return SetTyped(aProp, [&](nsVariant* v) { return v->SetAsAString(aValue); });
}
// The two narrow string setters differ only in the variant setter they call, which decides how the
// bytes are tagged for later conversion.
NS_IMETHODIMP nsHashPropertyBag::SetPropertyAsACString(const nsAString& aProp,
                                                       const nsACString& aValue) {
  return SetTyped(aProp, [&](nsVariant* v) { return v->SetAsACString(aValue); });
}
NS_IMETHODIMP nsHashPropertyBag::SetPropertyAsAUTF8String(const nsAString& aProp,
                                                          const nsACString& aValue) {
  return SetTyped(aProp, [&](nsVariant* v) { return v->SetAsAUTF8String(aValue); });
}
NS_IMETHODIMP nsHashPropertyBag::SetPropertyAsBool(const nsAString& aProp, bool aValue) {
  return SetTyped(aProp, [&](nsVariant* v) { return v->SetAsBool(aValue); });
}
NS_IMETHODIMP nsHashPropertyBag::SetPropertyAsInterface(const nsAString& aProp,
                                                        nsISupports* aValue) {
  // The null check in SetProperty does not apply to aValue here: what it sees is the variant
  // wrapped around it.
  return SetTyped(aProp, [&](nsVariant* v) { return v->SetAsISupports(aValue); });
}
