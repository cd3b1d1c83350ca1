// A log4cxx resource bundle, as the logging service finds it by base name
// and locale.
#ifndef VEMTO_NSLOG4RESOURCEBUNDLE_H
#define VEMTO_NSLOG4RESOURCEBUNDLE_H

#include <memory>

#include <log4cxx/helpers/resourcebundle.h>

#include "nsILog4ResourceBundle.h"
#include "nsISupportsImpl.h"

class nsLog4ResourceBundle final : public nsILog4ResourceBundle {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4RESOURCEBUNDLE

  explicit nsLog4ResourceBundle(log4cxx::helpers::ResourceBundlePtr bundle)
      : mBundle(std::move(bundle)) {}

 private:
  ~nsLog4ResourceBundle() = default;
  // Held as log4cxx's common object type, the form GetNative hands out.
  std::shared_ptr<log4cxx::helpers::Object> mBundle;
};

#endif
