#include "config/nsLog4PropertyConfigurator.h"

#include <exception>
#include <string>

#include <log4cxx/file.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>

#include "nsError.h"

NS_IMPL_ISUPPORTS(nsLog4PropertyConfigurator, nsILog4PropertyConfigurator)

NS_IMETHODIMP nsLog4PropertyConfigurator::Configure(const char* aPath) {
  if (!aPath) return NS_ERROR_INVALID_ARG;
  try {
    // As with the XML form, log4cxx reports unreadable files itself.
    // The path goes in as log4cxx's own text (UTF-8), as for the XML form.
    log4cxx::File file;
    file.setPath(log4cxx::LogString(aPath));
    log4cxx::PropertyConfigurator().doConfigure(file, log4cxx::LogManager::getLoggerRepository());
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}
