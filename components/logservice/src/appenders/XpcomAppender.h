// The log4cxx appender class "XpcomAppender": lets a logging configuration
// route events to a component of the host. The configuration names the
// component by its contract ID (option "contractId"); the appender creates it
// when its options are activated, forwards its name and layout, and hands it
// every event wrapped as nsILog4LoggingEvent.
#ifndef XPCOMAPPENDER_H
#define XPCOMAPPENDER_H

#include <memory>

#include <log4cxx/appenderskeleton.h>

#include "appenders/Log4cxxClass.h"
#include "nsCOMPtr.h"
#include "nsILog4Appender.h"
#include "nsILog4LoggingEvent.h"

class XpcomAppender : public log4cxx::AppenderSkeleton {
 public:
  LOG4CXX_APPENDER_CLASS(XpcomAppender)

  XpcomAppender();
  ~XpcomAppender() override;

  void setOption(const log4cxx::LogString& option, const log4cxx::LogString& value) override;
  void activateOptions(log4cxx::helpers::Pool& pool) override;
  void close() override;
  void setLayout(const log4cxx::LayoutPtr layout) override;
  void setName(const log4cxx::LogString& name) override;
  // False until a component exists: there is nothing yet that could need one.
  bool requiresLayout() const override;

  // What lets the component's native appender reach this one while it lives.
  class Link;

  const log4cxx::LogString& getContractId() const { return mContractId; }
  // The component driven, or null while inactive.
  nsCOMPtr<nsILog4Appender> GetComponent() const;

 protected:
  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool) override;

  void ReportError(const log4cxx::LogString& message) const;
  void SetContractId(const log4cxx::LogString& contractId) { mContractId = contractId; }

 private:
  bool CreateComponent();
  void ForwardLayout(const log4cxx::LayoutPtr& layout);
  void DropComponent();

  const std::shared_ptr<Link> mLink;
  log4cxx::LogString mContractId;
  // Both guarded by the skeleton's lock, under which log4cxx also calls append.
  nsCOMPtr<nsILog4Appender> mComponent;
  nsCOMPtr<nsILog4LoggingEvent> mEventWrapper;  // one per appender, reused
};

#endif
