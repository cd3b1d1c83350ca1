/*
 * Passes the option "url" from the log4cxx configuration on to an HTTP appender component. The
 * constructor names the component's contract, setOption stores the address, and activateOptions
 * first activates the base and then hands the address over. An address set after activation
 * reaches the component at the next activateOptions.
 */
#include "appenders/XpcomAppenderHttp.h"

#include <string>

#include <log4cxx/helpers/stringhelper.h>
#include <log4cxx/helpers/transcoder.h>

#include "nsILog4AppenderHttp.h"

LOG4CXX_IMPLEMENT_APPENDER_CLASS(XpcomAppenderHttp)

const void* XpcomAppenderHttp::cast(const log4cxx::helpers::Class& clazz) const {
  // log4cxx identifies a class by the address of its static class object; other classes go to the
  // base, so casts to base types still succeed.
  if (&clazz == &XpcomAppenderHttp::getStaticClass()) return this;
  return XpcomAppender::cast(clazz);
}

using log4cxx::LogString;

XpcomAppenderHttp::XpcomAppenderHttp() {
  SetContractId(LOG4CXX_STR(NS_LOG4APPENDERHTTP_CONTRACTID));
}

void XpcomAppenderHttp::setOption(const LogString& option, const LogString& value) {
  // Takes the same word in upper and lower case; change both together.
  if (log4cxx::helpers::StringHelper::equalsIgnoreCase(option, LOG4CXX_STR("URL"),
                                                       LOG4CXX_STR("url"))) {
    mUrl = value;
  } else {
    XpcomAppender::setOption(option, value);
  }
}

void XpcomAppenderHttp::activateOptions(log4cxx::helpers::Pool& pool) {
  // Tested before the base runs, so an appender without an address is left unactivated.
  if (mUrl.empty()) {
    ReportError(LOG4CXX_STR("No Url set for the appender named [") + getName() + LOG4CXX_STR("]."));
    return;
  }
  XpcomAppender::activateOptions(pool);
  // Without a component, or with one that takes no address, there is
  // nothing to tell: activation already reported what went wrong.
  nsCOMPtr<nsILog4AppenderHttp> http = do_QueryInterface(GetComponent());
  if (!http) return;
  std::string url;
  log4cxx::helpers::Transcoder::encodeUTF8(mUrl, url);
  http->SetUrl(url.c_str());
}
