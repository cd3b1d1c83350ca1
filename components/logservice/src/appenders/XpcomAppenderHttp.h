// The log4cxx appender class "XpcomAppenderHttp": an XpcomAppender that
// drives the host's HTTP log appender component and gives it the address
// named by the option "url".
#ifndef XPCOMAPPENDERHTTP_H
#define XPCOMAPPENDERHTTP_H

#include "appenders/XpcomAppender.h"

class XpcomAppenderHttp : public XpcomAppender {
 public:
  LOG4CXX_APPENDER_CLASS(XpcomAppenderHttp)

  XpcomAppenderHttp();

  void setOption(const log4cxx::LogString& option, const log4cxx::LogString& value) override;
  void activateOptions(log4cxx::helpers::Pool& pool) override;

  const log4cxx::LogString& getUrl() const { return mUrl; }

 private:
  log4cxx::LogString mUrl;
};

#endif
