// A test component that implements the appender interfaces and remembers
// what it was handed, so tests can see what XpcomAppender forwards.
#ifndef LOGSERVICE_TEST_RECORDINGCOMPONENT_H
#define LOGSERVICE_TEST_RECORDINGCOMPONENT_H

#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsID.h"
#include "nsILog4Appender.h"
#include "nsILog4AppenderHttp.h"
#include "nsILog4Layout.h"

#define RECORDING_COMPONENT_CONTRACTID "@vemto/test/recordingcomponent;1"

struct ComponentEvent {
  std::string logger;
  int level;
  std::string text;  // formatted by the layout when one was set
};

class RecordingComponent final : public nsILog4Appender, public nsILog4AppenderHttp {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4NATIVE
  NS_DECL_NSILOG4APPENDER
  NS_DECL_NSILOG4APPENDERHTTP

  // Registers the class under RECORDING_COMPONENT_CONTRACTID.
  static nsresult Register();
  // The last instance made, or null; forgotten by Reset.
  static RecordingComponent* Last();
  static void Reset();

  std::vector<ComponentEvent> Events();
  std::string Name();
  std::string Url();
  int CloseCount();
  bool HasLayout();
  bool HasNative();
  // True when two DoAppend calls ever ran at the same time.
  bool Overlapped();

  bool mRequiresLayout = true;

 private:
  ~RecordingComponent() = default;

  std::mutex mLock;
  std::vector<ComponentEvent> mEvents;
  std::string mName;
  std::string mUrl;
  int mCloseCount = 0;
  int mInside = 0;
  bool mOverlapped = false;
  nsCOMPtr<nsILog4Layout> mLayout;
  std::shared_ptr<log4cxx::helpers::Object> mNative;
};

#endif
