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
  nsCOMPtr<nsIVariant> value = mValue;
  value.forget(aValue);
  return NS_OK;
}

}  // namespace

NS_IMPL_ADDREF(nsHashPropertyBag)
NS_IMPL_RELEASE(nsHashPropertyBag)
NS_INTERFACE_MAP_BEGIN(nsHashPropertyBag)
NS_INTERFACE_MAP_ENTRY(nsIWritablePropertyBag)
NS_INTERFACE_MAP_ENTRY(nsIWritablePropertyBag2)
NS_INTERFACE_MAP_ENTRY(nsIPropertyBag2)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsIPropertyBag, nsIWritablePropertyBag)
NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIWritablePropertyBag)
NS_INTERFACE_MAP_END

nsCOMPtr<nsIVariant> nsHashPropertyBag::Find(const nsAString& aName) {
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mIndex.find(nsString(aName));
  if (it == mIndex.end()) return nullptr;
  return mEntries[it->second].second;
}

// ---- nsIPropertyBag ---------------------------------------------------------

NS_IMETHODIMP nsHashPropertyBag::GetEnumerator(nsISimpleEnumerator** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::vector<nsCOMPtr<nsISupports>> items;
  {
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
  nsCOMPtr<nsISupports> object;
  nsresult rv = value->GetAsISupports(getter_AddRefs(object));
  if (NS_FAILED(rv)) return rv;
  if (!object) return NS_OK;  // a stored null stays null
  return object->QueryInterface(aIID, aResult);
}

NS_IMETHODIMP nsHashPropertyBag::Get(const nsAString& aProp, nsIVariant** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  Find(aProp).forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP nsHashPropertyBag::HasKey(const nsAString& aProp, bool* aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = mIndex.count(nsString(aProp)) != 0;
  return NS_OK;
}

// ---- nsIWritablePropertyBag ---------------------------------------------------

NS_IMETHODIMP nsHashPropertyBag::SetProperty(const nsAString& aName, nsIVariant* aValue) {
  // A name always has a variant; "no value" is an empty variant.
  if (!aValue) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIVariant> old;  // released after the lock is given up
  std::lock_guard<std::mutex> guard(mLock);
  nsString name(aName);
  auto it = mIndex.find(name);
  if (it != mIndex.end()) {
    old = std::move(mEntries[it->second].second);
    mEntries[it->second].second = aValue;
    return NS_OK;
  }
  mIndex.emplace(name, mEntries.size());
  mEntries.emplace_back(std::move(name), aValue);
  return NS_OK;
}

NS_IMETHODIMP nsHashPropertyBag::DeleteProperty(const nsAString& aName) {
  nsCOMPtr<nsIVariant> old;  // released after the lock is given up
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mIndex.find(nsString(aName));
  if (it == mIndex.end()) return NS_ERROR_FAILURE;
  size_t position = it->second;
  old = std::move(mEntries[position].second);
  mIndex.erase(it);
  mEntries.erase(mEntries.begin() + ptrdiff_t(position));
  for (auto& [name, index] : mIndex)
    if (index > position) --index;
  return NS_OK;
}

// ---- nsIWritablePropertyBag2 --------------------------------------------------

template <class Setter>
nsresult nsHashPropertyBag::SetTyped(const nsAString& aName, Setter aSetter) {
  RefPtr<nsVariant> value = new nsVariant();
  nsresult rv = aSetter(value.get());
  if (NS_FAILED(rv)) return rv;
  return SetProperty(aName, value);
}

NS_IMETHODIMP nsHashPropertyBag::SetPropertyAsInt32(const nsAString& aProp, int32_t aValue) {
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
  return SetTyped(aProp, [&](nsVariant* v) { return v->SetAsISupports(aValue); });
}
