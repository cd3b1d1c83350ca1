/*
 * Makes recording appenders on demand and lets a test look at the newest one. The registered
 * constructor stores each instance it makes in a global, from which the test fetches it while the
 * code under test holds its own reference. Appended events are turned into plain records, and the
 * accessors hand out copies taken under the instance's lock, so a test may read while other
 * threads append.
 */
#include "RecordingComponent.h"

#include <chrono>
#include <thread>

#include <log4cxx/level.h>
#include <log4cxx/spi/loggingevent.h>

#include "mozilla/RefPtr.h"
#include "nsILog4LoggingEvent.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"

namespace {

constexpr nsCID kRecordingComponentCID = {
    0x5b0e8f0d, 0x6a52, 0x4f5c, {0x9a, 0x11, 0x0c, 0x4e, 0x1d, 0x62, 0x7b, 0x3a}};

std::mutex gLastLock;
// A strong reference: the instance can still be inspected after the code under test has dropped
// it, until Reset or the next construction.
RefPtr<RecordingComponent> gLast;

nsresult Construct(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  RefPtr<RecordingComponent> made = new RecordingComponent();
  {
    std::lock_guard<std::mutex> guard(gLastLock);
    gLast = made;
  }
  return made->QueryInterface(aIID, aResult);
}

}  // namespace

NS_IMPL_ISUPPORTS(RecordingComponent, nsILog4Appender, nsILog4Native, nsILog4AppenderHttp)

nsresult RecordingComponent::Register() {
  return vemto::core::RegisterConstructor(kRecordingComponentCID, RECORDING_COMPONENT_CONTRACTID,
                                          Construct);
}

// Returns a plain pointer without a reference for the caller; gLast keeps the object alive, so the
// pointer should not be used past Reset or the making of another instance.
RecordingComponent* RecordingComponent::Last() {
  std::lock_guard<std::mutex> guard(gLastLock);
  return gLast;
}

void RecordingComponent::Reset() {
  std::lock_guard<std::mutex> guard(gLastLock);
  gLast = nullptr;
}

// Gives the address of the member itself, not a copy, and null when nothing is held.
NS_IMETHODIMP RecordingComponent::GetNative(std::shared_ptr<log4cxx::helpers::Object>** aResult) {
  std::lock_guard<std::mutex> guard(mLock);
  *aResult = mNative ? &mNative : nullptr;
  return NS_OK;
}

NS_IMETHODIMP RecordingComponent::SetNative(std::shared_ptr<log4cxx::helpers::Object>* aNative) {
  std::lock_guard<std::mutex> guard(mLock);
  mNative = aNative ? *aNative : nullptr;
  return NS_OK;
}

NS_IMETHODIMP RecordingComponent::Close() {
  std::lock_guard<std::mutex> guard(mLock);
  ++mCloseCount;
  return NS_OK;
}

NS_IMETHODIMP RecordingComponent::DoAppend(nsILog4LoggingEvent* aEvent) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    // A second caller arriving before the first has left raises mInside to 2 and sets the flag,
    // which then stays set. The lock ends with this block: held through the sleep, it would itself
    // keep the calls apart and hide an overlap.
    if (++mInside > 1) mOverlapped = true;
  }
  // Long enough for a second thread to arrive if nothing serialised it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::shared_ptr<log4cxx::helpers::Object>* native = nullptr;
  aEvent->GetNative(&native);
  auto event = native ? log4cxx::cast<log4cxx::spi::LoggingEvent>(*native) : nullptr;
  nsCOMPtr<nsILog4Layout> layout;
  {
    std::lock_guard<std::mutex> guard(mLock);
    // Taken out under the lock so that Format runs without it; a layout that called back into this
    // component would otherwise deadlock on mLock.
    layout = mLayout;
  }
  // An event without a native part is still recorded, with an empty logger, level -1 and empty
  // text.
  ComponentEvent record{event ? event->getLoggerName() : "",
                        event ? event->getLevel()->toInt() : -1, event ? event->getMessage() : ""};
  if (layout) {
    nsAutoCString formatted;
    // If formatting fails, the raw message stays as the text.
    if (NS_SUCCEEDED(layout->Format(aEvent, formatted))) record.text = formatted.get();
  }
  std::lock_guard<std::mutex> guard(mLock);
  mEvents.push_back(record);
  --mInside;
  return NS_OK;
}

NS_IMETHODIMP RecordingComponent::GetName(nsACString& aResult) {
  std::lock_guard<std::mutex> guard(mLock);
  aResult.Assign(mName.c_str());
  return NS_OK;
}

NS_IMETHODIMP RecordingComponent::SetLayout(nsILog4Layout* aLayout) {
  std::lock_guard<std::mutex> guard(mLock);
  mLayout = aLayout;
  return NS_OK;
}

NS_IMETHODIMP RecordingComponent::GetLayout(nsILog4Layout** aResult) {
  std::lock_guard<std::mutex> guard(mLock);
  nsCOMPtr<nsILog4Layout> layout = mLayout;
  // Passes the local reference on to the caller; with no layout set the result is null and still
  // NS_OK.
  layout.forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP RecordingComponent::SetName(const nsACString& aName) {
  std::lock_guard<std::mutex> guard(mLock);
  // Copied by length, because an nsACString need not end in a null character.
  mName.assign(aName.BeginReading(), aName.Length());
  return NS_OK;
}

NS_IMETHODIMP RecordingComponent::RequiresLayout(bool* aResult) {
  *aResult = mRequiresLayout;
  return NS_OK;
}

NS_IMETHODIMP RecordingComponent::GetUrl(char**) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP RecordingComponent::SetUrl(const char* aUrl) {
  std::lock_guard<std::mutex> guard(mLock);
  mUrl = aUrl ? aUrl : "";
  return NS_OK;
}

std::vector<ComponentEvent> RecordingComponent::Events() {
  std::lock_guard<std::mutex> guard(mLock);
  return mEvents;
}
std::string RecordingComponent::Name() {
  std::lock_guard<std::mutex> guard(mLock);
  return mName;
}
std::string RecordingComponent::Url() {
  std::lock_guard<std::mutex> guard(mLock);
  return mUrl;
}
int RecordingComponent::CloseCount() {
  std::lock_guard<std::mutex> guard(mLock);
  return mCloseCount;
}
bool RecordingComponent::HasLayout() {
  std::lock_guard<std::mutex> guard(mLock);
  return mLayout != nullptr;
}
bool RecordingComponent::HasNative() {
  std::lock_guard<std::mutex> guard(mLock);
  return mNative != nullptr;
}
bool RecordingComponent::Overlapped() {
  std::lock_guard<std::mutex> guard(mLock);
  return mOverlapped;
}
