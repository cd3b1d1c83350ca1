// Applies a log4j-style properties file (log4cxx's property configurator).
#ifndef VEMTO_NSLOG4PROPERTYCONFIGURATOR_H
#define VEMTO_NSLOG4PROPERTYCONFIGURATOR_H

#include "nsILog4PropertyConfigurator.h"
#include "nsISupportsImpl.h"

// Holds no state: each Configure call applies its file to log4cxx's process-wide repository, so
// one object can be used repeatedly.
class nsLog4PropertyConfigurator final : public nsILog4PropertyConfigurator {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4PROPERTYCONFIGURATOR

  nsLog4PropertyConfigurator() = default;

 private:
  // Private, so that the object is destroyed through Release.
  ~nsLog4PropertyConfigurator() = default;
};

#endif
