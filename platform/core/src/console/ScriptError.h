// A script error ("@mozilla.org/scripterror;1"): a console message that says
// where in a script something happened and how severe it is.
#ifndef VEMTO_SCRIPTERROR_H
#define VEMTO_SCRIPTERROR_H

#include <mutex>

#include "nsIScriptError.h"
#include "nsString.h"

namespace vemto::core {

class ScriptError final : public nsIScriptError {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSICONSOLEMESSAGE
  NS_DECL_NSISCRIPTERROR

  ScriptError();

 private:
  ~ScriptError() = default;

  // Init may run on one thread while a listener reads on another.
  std::mutex mLock;
  nsString mMessage;
  nsString mSourceName;
  nsString mSourceLine;
  uint32_t mLineNumber = 0;
  uint32_t mColumnNumber = 0;
  uint32_t mFlags = nsIScriptError::errorFlag;
  nsCString mCategory;
  int64_t mTimeStamp;
};

}  // namespace vemto::core

#endif
