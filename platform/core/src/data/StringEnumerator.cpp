/*
 * Walks once through a fixed list of strings and hands them out as UTF-16, as UTF-8 or as boxed
 * XPCOM objects. The two factory functions pick the stored string type, and overloads of Convert
 * do the rest. All the interfaces share the one position mNext, so a string taken through one of
 * them is not seen again through another. There is no way to rewind.
 */
#include "nsStringEnumerator.h"

#include <mutex>

#include "nsISimpleEnumerator.h"
#include "nsSupportsPrimitives.h"
#include "vemto/InlineISupports.h"

namespace {

// One class for both string families: the list keeps the family it was made
// from and converts on the way out.
template <class StringT>
class nsStringListEnumerator final : public nsIStringEnumerator,
                                     public nsIUTF8StringEnumerator,
                                     public nsISimpleEnumerator {
  NS_DECL_THREADSAFE_ISUPPORTS_INLINE(nsStringListEnumerator, nsIStringEnumerator,
                                      nsIUTF8StringEnumerator, nsISimpleEnumerator)

  explicit nsStringListEnumerator(std::vector<StringT> aStrings) : mStrings(std::move(aStrings)) {}

  // Both string interfaces declare hasMore() with one signature; one body serves.
  NS_IMETHOD HasMore(bool* aResult) override {
    // With several threads this answer may be outdated by the next call, so GetNext checks the end
    // again itself.
    if (!aResult) return NS_ERROR_NULL_POINTER;
    std::lock_guard<std::mutex> guard(mLock);
    *aResult = mNext < mStrings.size();
    return NS_OK;
  }
  NS_IMETHOD GetNext(nsAString& aResult) override {
    std::lock_guard<std::mutex> guard(mLock);
    // At the end aResult is left untouched and the position stays put, so further calls fail in
    // the same way.
    if (mNext >= mStrings.size()) return NS_ERROR_FAILURE;
    Convert(mStrings[mNext++], aResult);
    return NS_OK;
  }
  NS_IMETHOD GetNext(nsACString& aResult) override {
    std::lock_guard<std::mutex> guard(mLock);
    if (mNext >= mStrings.size()) return NS_ERROR_FAILURE;
    Convert(mStrings[mNext++], aResult);
    return NS_OK;
  }

  NS_IMETHOD HasMoreElements(bool* aResult) override { return HasMore(aResult); }
  NS_IMETHOD GetNext(nsISupports** aResult) override {
    if (!aResult) return NS_ERROR_NULL_POINTER;
    *aResult = nullptr;
    std::lock_guard<std::mutex> guard(mLock);
    if (mNext >= mStrings.size()) return NS_ERROR_FAILURE;
    // The reference remains valid after the step because mStrings is const and never reallocates.
    const StringT& s = mStrings[mNext++];
    // Decided at compile time, so each instantiation builds only the box that matches its own
    // string type; no conversion takes place here.
    if constexpr (std::is_same_v<StringT, nsCString>) {
      nsCOMPtr<nsISupportsCString> box = new nsSupportsCString(s);
      box.forget(aResult);
    } else {
      nsCOMPtr<nsISupportsString> box = new nsSupportsString();
      box->SetData(s);
      box.forget(aResult);
    }
    return NS_OK;
  }

 private:
  ~nsStringListEnumerator() = default;

  // Chosen by source and target type: the same family is a plain assignment, a different one is
  // transcoded between UTF-8 and UTF-16.
  static void Convert(const nsCString& aFrom, nsAString& aTo) { CopyUTF8toUTF16(aFrom, aTo); }
  static void Convert(const nsCString& aFrom, nsACString& aTo) { aTo.Assign(aFrom); }
  static void Convert(const nsString& aFrom, nsAString& aTo) { aTo.Assign(aFrom); }
  static void Convert(const nsString& aFrom, nsACString& aTo) { CopyUTF16toUTF8(aFrom, aTo); }

  std::mutex mLock;
  const std::vector<StringT> mStrings;
  size_t mNext = 0;
};

}  // namespace

// The vector is taken by value, so the enumerator owns its strings and a caller can move its list
// in without copying.
already_AddRefed<nsIUTF8StringEnumerator> NS_NewUTF8StringEnumerator(
    std::vector<nsCString> aStrings) {
  nsCOMPtr<nsIUTF8StringEnumerator> e = new nsStringListEnumerator<nsCString>(std::move(aStrings));
  return e.forget();
}

already_AddRefed<nsIStringEnumerator> NS_NewStringEnumerator(std::vector<nsString> aStrings) {
  nsCOMPtr<nsIStringEnumerator> e = new nsStringListEnumerator<nsString>(std::move(aStrings));
  return e.forget();
}
