/*
 * Answers a page's questions about its widget: configuration texts from plain fields, viewport
 * size from the window, and preferences from a storage object built on demand. Declared
 * preferences are collected in mEntries first and copied into that storage at the first
 * GetPreferences, so they must be added before then to be seen.
 */
#include "api/nsWgtAPI.h"

#include "Log4Sequence.h"
#include "nsWeakReference.h"
#include "vemto/ClassInfo.h"

namespace {

constexpr nsCID kNoClassID = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

}  // namespace

NS_IMPL_CLASSINFO(nsWgtAPI, "Widget", 0, kNoClassID, nsIWgtAPI)
NS_IMPL_ISUPPORTS_CI(nsWgtAPI, nsIWgtAPI)

#define WGT_TEXT_GETTER(getter_, field_)               \
  NS_IMETHODIMP nsWgtAPI::getter_(nsAString& aValue) { \
    aValue = field_;                                   \
    return NS_OK;                                      \
  }

WGT_TEXT_GETTER(GetAuthor, author)
WGT_TEXT_GETTER(GetDescription, description)
WGT_TEXT_GETTER(GetName, name)
WGT_TEXT_GETTER(GetShortName, shortName)
WGT_TEXT_GETTER(GetVersion, version)
WGT_TEXT_GETTER(GetId, id)
WGT_TEXT_GETTER(GetAuthorEmail, authorEmail)
WGT_TEXT_GETTER(GetAuthorHref, authorHref)

#undef WGT_TEXT_GETTER

bool nsWgtAPI::AddPreference(const nsAString& aName, const nsAString& aValue, bool aWritable) {
  return mEntries.try_emplace(nsString(aName), WgtPreference{aWritable, nsString(aValue)}).second;
}

void nsWgtAPI::SetWindow(nsIDOMWindow* aWindow) { mWindow = do_GetWeakReference(aWindow); }

NS_IMETHODIMP nsWgtAPI::GetPreferences(nsIWgtStorage** aPreferences) {
  NS_ENSURE_ARG_POINTER(aPreferences);
  // Made once and kept, so changes a script makes are still there at its next request. They do not
  // flow back into mEntries.
  if (!mPreferences) mPreferences = new WgtStorage(mEntries);
  // The temporary takes a reference of its own and forget() passes it to the caller; mPreferences
  // keeps its reference.
  nsCOMPtr<nsIWgtStorage>(mPreferences.get()).forget(aPreferences);
  return NS_OK;
}

nsresult nsWgtAPI::Window(nsCOMPtr<nsIDOMWindow>& aWindow) {
  // Starts as a failure, so that a widget whose window was not set fails below without a query.
  nsresult rv = NS_ERROR_NOT_AVAILABLE;
  if (mWindow) aWindow = do_QueryReferent(mWindow, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(aWindow, NS_ERROR_NOT_AVAILABLE);
  return NS_OK;
}

// The member pointer picks the dimension, so height and width share one window lookup and its
// failures.
nsresult nsWgtAPI::InnerSize(nsresult (nsIDOMWindow::*aGetSize)(int32_t*), int32_t* aSize) {
  nsCOMPtr<nsIDOMWindow> window;
  nsresult rv = Window(window);
  if (NS_FAILED(rv)) return rv;
  rv = (window->*aGetSize)(aSize);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsWgtAPI::GetHeight(uint32_t* aHeight) {
  NS_ENSURE_ARG_POINTER(aHeight);
  int32_t height = 0;
  nsresult rv = InnerSize(&nsIDOMWindow::GetInnerHeight, &height);
  if (NS_FAILED(rv)) return rv;
  // Checked before the cast: -1 would become 4294967295.
  NS_ENSURE_TRUE(height >= 0, NS_ERROR_FAILURE);
  *aHeight = uint32_t(height);
  return NS_OK;
}

NS_IMETHODIMP nsWgtAPI::GetWidth(uint32_t* aWidth) {
  NS_ENSURE_ARG_POINTER(aWidth);
  int32_t width = 0;
  nsresult rv = InnerSize(&nsIDOMWindow::GetInnerWidth, &width);
  if (NS_FAILED(rv)) return rv;
  NS_ENSURE_TRUE(width >= 0, NS_ERROR_FAILURE);
  *aWidth = uint32_t(width);
  return NS_OK;
}
