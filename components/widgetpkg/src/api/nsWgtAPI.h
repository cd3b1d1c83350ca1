// `window.widget`: the texts of a widget's configuration, its page's
// viewport size and its preferences.
#ifndef WIDGETPKG_API_NSWGTAPI_H
#define WIDGETPKG_API_NSWGTAPI_H

#include "api/WgtStorage.h"
#include "nsCOMPtr.h"
#include "nsIDOMWindow.h"
#include "nsIWeakReference.h"
#include "nsIWgtAPI.h"
#include "nsString.h"

class nsWgtAPI final : public nsIWgtAPI {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIWGTAPI

  // Filled by the configuration reader.
  nsString author, description, name, shortName, version, id, authorEmail, authorHref;

  // Adds a declared preference unless one of that name is there already
  // (the first declaration wins); false when it was there.
  bool AddPreference(const nsAString& aName, const nsAString& aValue, bool aWritable);
  size_t PreferenceCount() const { return mEntries.size(); }
  bool HasPreference(const nsAString& aName) const { return mEntries.count(nsString(aName)) > 0; }

  // The page's window, held weakly (the window holds this object).
  void SetWindow(nsIDOMWindow* aWindow);

 private:
  ~nsWgtAPI() = default;

  nsresult Window(nsCOMPtr<nsIDOMWindow>& aWindow);
  // The window's inner height or width (aGetSize), as the window gives it.
  nsresult InnerSize(nsresult (nsIDOMWindow::*aGetSize)(int32_t*), int32_t* aSize);

  RefPtr<WgtStorage> mPreferences;
  WgtPreferences mEntries;
  nsCOMPtr<nsIWeakReference> mWindow;
};

#endif
