#include "appenders/XpcomAppender.h"

#include <mutex>
#include <string>

#include <log4cxx/helpers/stringhelper.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/private/appenderskeleton_priv.h>
#include <log4cxx/spi/loggingevent.h>

#include "nsComponentManagerUtils.h"
#include "nsILog4Layout.h"
#include "nsString.h"

namespace {

using log4cxx::LogString;
using log4cxx::helpers::StringHelper;
using log4cxx::helpers::Transcoder;

// log4cxx's text is UTF-8 here; its plain encode() would convert to the
// process locale's charset, which loses every non-ASCII character under "C".
std::string Encode(const LogString& text) {
  std::string bytes;
  Transcoder::encodeUTF8(text, bytes);
  return bytes;
}

}  // namespace

// The native object given to the component. log4cxx owns its appenders
// through shared pointers that an appender cannot reach from inside, so the
// component gets an appender of its own to hold: it forwards every event to
// the driving appender while that one lives and drops them afterwards. A
// logger that a script gives the component to (nsILog4Logger::AddAppender)
// therefore never holds a pointer to an appender that log4cxx has destroyed.
class XpcomAppender::Link {
 public:
  explicit Link(XpcomAppender* target) : mTarget(target) {}

  void Forward(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (mTarget) mTarget->doAppend(event, pool);
  }
  void Cut() {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mTarget = nullptr;
  }

 private:
  std::recursive_mutex mLock;  // a component that logs may come back here
  XpcomAppender* mTarget;      // guarded by mLock; null once the target is gone
};

namespace {

class ForwardingAppender final : public log4cxx::AppenderSkeleton {
 public:
  ForwardingAppender(std::shared_ptr<XpcomAppender::Link> link, const LogString& name)
      : mLink(std::move(link)) {
    AppenderSkeleton::setName(name);
  }
  void close() override {}
  bool requiresLayout() const override { return false; }

 protected:
  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool) override {
    mLink->Forward(event, pool);
  }

 private:
  const std::shared_ptr<XpcomAppender::Link> mLink;
};

}  // namespace

LOG4CXX_IMPLEMENT_APPENDER_CLASS(XpcomAppender)

const void* XpcomAppender::cast(const log4cxx::helpers::Class& clazz) const {
  if (&clazz == &log4cxx::helpers::Object::getStaticClass())
    return static_cast<const log4cxx::helpers::Object*>(this);
  if (&clazz == &XpcomAppender::getStaticClass()) return this;
  return AppenderSkeleton::cast(clazz);
}

XpcomAppender::XpcomAppender() : mLink(std::make_shared<Link>(this)) {}

XpcomAppender::~XpcomAppender() {
  // First, so that no forwarded event can reach this appender any more
  // (without holding this appender's lock, which a forwarded event takes
  // after the link's).
  mLink->Cut();
  close();
}

void XpcomAppender::setOption(const LogString& option, const LogString& value) {
  if (StringHelper::equalsIgnoreCase(option, LOG4CXX_STR("CONTRACTID"),
                                     LOG4CXX_STR("contractid"))) {
    mContractId = value;
  } else {
    AppenderSkeleton::setOption(option, value);
  }
}

void XpcomAppender::ReportError(const LogString& message) const {
  getErrorHandler()->error(message);
}

void XpcomAppender::activateOptions(log4cxx::helpers::Pool&) {
  std::lock_guard<std::recursive_mutex> guard(m_priv->mutex);
  if (mContractId.empty()) {
    ReportError(LOG4CXX_STR("You must define contractId for XPCOM appender."));
    return;
  }
  if (!CreateComponent()) return;

  bool needsLayout = false;
  mComponent->RequiresLayout(&needsLayout);
  if (needsLayout && !m_priv->layout) {
    ReportError(LOG4CXX_STR("No layout set for the appender named [") + m_priv->name +
                LOG4CXX_STR("]."));
    DropComponent();
    return;
  }
  if (!m_priv->name.empty()) {
    mComponent->SetName(nsDependentCString(Encode(m_priv->name).c_str()));
  }
  if (m_priv->layout) ForwardLayout(m_priv->layout);
}

bool XpcomAppender::CreateComponent() {
  DropComponent();  // a second activation replaces the component it made before
  const std::string contractId = Encode(mContractId);
  nsresult rv = NS_OK;
  nsCOMPtr<nsILog4Appender> component = do_CreateInstance(contractId.c_str(), &rv);
  if (NS_FAILED(rv) || !component) {
    ReportError(LOG4CXX_STR("Impossible de cr\xC3\xA9"
                            "er l'instance XPCOM : ") +
                mContractId);
    return false;
  }
  mComponent = component;
  mEventWrapper = do_CreateInstance(NS_LOG4LOGGINGEVENT_CONTRACTID, &rv);
  if (NS_FAILED(rv) || !mEventWrapper) {
    mEventWrapper = nullptr;
    ReportError(
        LOG4CXX_STR("Impossible de cr\xC3\xA9"
                    "er l'instance XPCOM" NS_LOG4LOGGINGEVENT_CONTRACTID));
    // The component stays, without a native object; events are dropped for
    // want of a wrapper to hand them in.
    return true;
  }
  std::shared_ptr<log4cxx::helpers::Object> driver =
      std::make_shared<ForwardingAppender>(mLink, m_priv->name);
  mComponent->SetNative(&driver);
  return true;
}

void XpcomAppender::DropComponent() {
  if (!mComponent) return;
  mComponent->SetNative(nullptr);
  mComponent = nullptr;
}

void XpcomAppender::ForwardLayout(const log4cxx::LayoutPtr& layout) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsILog4Layout> wrapper = do_CreateInstance(NS_LOG4LAYOUT_CONTRACTID, &rv);
  if (NS_FAILED(rv) || !wrapper) return;
  std::shared_ptr<log4cxx::helpers::Object> native = layout;
  wrapper->SetNative(&native);
  mComponent->SetLayout(wrapper);
}

void XpcomAppender::append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) {
  // Called by doAppend under the skeleton's lock.
  if (!mComponent || !mEventWrapper || !event) return;
  std::shared_ptr<log4cxx::helpers::Object> native = event;
  if (NS_FAILED(mEventWrapper->SetNative(&native))) return;
  mComponent->DoAppend(mEventWrapper);
  // The wrapper lives as long as the appender; it should not keep the last
  // event (and what it refers to) alive that long.
  mEventWrapper->SetNative(nullptr);
}

void XpcomAppender::close() {
  std::lock_guard<std::recursive_mutex> guard(m_priv->mutex);
  if (m_priv->closed) return;
  if (mComponent) mComponent->Close();
  DropComponent();
  m_priv->closed = true;
}

void XpcomAppender::setLayout(const log4cxx::LayoutPtr layout) {
  std::lock_guard<std::recursive_mutex> guard(m_priv->mutex);
  AppenderSkeleton::setLayout(layout);
  if (mComponent) ForwardLayout(layout);
}

void XpcomAppender::setName(const LogString& name) {
  std::lock_guard<std::recursive_mutex> guard(m_priv->mutex);
  AppenderSkeleton::setName(name);
  if (mComponent) mComponent->SetName(nsDependentCString(Encode(name).c_str()));
}

bool XpcomAppender::requiresLayout() const {
  std::lock_guard<std::recursive_mutex> guard(m_priv->mutex);
  if (!mComponent) return false;
  bool result = false;
  mComponent->RequiresLayout(&result);
  return result;
}

nsCOMPtr<nsILog4Appender> XpcomAppender::GetComponent() const {
  std::lock_guard<std::recursive_mutex> guard(m_priv->mutex);
  return mComponent;
}
