#include "config/nsLog4DOMConfigurator.h"

#include <exception>
#include <string>

#include <log4cxx/file.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/xml/domconfigurator.h>

#include "nsError.h"

NS_IMPL_ISUPPORTS(nsLog4DOMConfigurator, nsILog4DOMConfigurator)

NS_IMETHODIMP nsLog4DOMConfigurator::Configure(const char* aPath) {
  if (!aPath) return NS_ERROR_INVALID_ARG;
  try {
    // A file log4cxx cannot read or parse is reported by log4cxx itself and
    // leaves the configuration as it was; that is not a failure here.
    // The path's bytes go in as log4cxx's own text; its std::string form
    // would read them in the C library's locale and mangle non-ASCII names.
    log4cxx::File file;
    file.setPath(log4cxx::LogString(aPath));
    log4cxx::xml::DOMConfigurator().doConfigure(file, log4cxx::LogManager::getLoggerRepository());
  } catch (const std::exception&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}
