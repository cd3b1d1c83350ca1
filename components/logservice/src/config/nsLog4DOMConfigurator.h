// Applies a log4j-style XML configuration file (log4cxx's DOM configurator).
#ifndef VEMTO_NSLOG4DOMCONFIGURATOR_H
#define VEMTO_NSLOG4DOMCONFIGURATOR_H

#include "nsILog4DOMConfigurator.h"
#include "nsISupportsImpl.h"

class nsLog4DOMConfigurator final : public nsILog4DOMConfigurator {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4DOMCONFIGURATOR

  nsLog4DOMConfigurator() = default;

 private:
  ~nsLog4DOMConfigurator() = default;
};

#endif
