// The log4cxx appender class "XpcomAppenderHttp": an XpcomAppender that
// drives the host's HTTP log appender component and gives it the address
// named by the option "url".
#ifndef XPCOMAPPENDERHTTP_H
#define XPCOMAPPENDERHTTP_H

#include "appenders/XpcomAppender.h"

class XpcomAppenderHttp : public XpcomAppender {
 public:
  // log4cxx's class object, written out as for XpcomAppender.
  class ClazzXpcomAppenderHttp : public log4cxx::helpers::Class {
   public:
    log4cxx::LogString getName() const override { return LOG4CXX_STR("XpcomAppenderHttp"); }
    log4cxx::helpers::Object* newInstance() const override { return new XpcomAppenderHttp(); }
  };
  const log4cxx::helpers::Class& getClass() const override;
  static const log4cxx::helpers::Class& getStaticClass();
  static const log4cxx::helpers::ClassRegistration& registerClass();
  const void* cast(const log4cxx::helpers::Class& clazz) const override;
  bool instanceof (const log4cxx::helpers::Class& clazz) const override;

  XpcomAppenderHttp();

  void setOption(const log4cxx::LogString& option, const log4cxx::LogString& value) override;
  void activateOptions(log4cxx::helpers::Pool& pool) override;

  const log4cxx::LogString& getUrl() const { return mUrl; }

 private:
  log4cxx::LogString mUrl;
};

#endif
