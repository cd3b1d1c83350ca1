// A location record: the source file, function and line of one message, as
// one log4cxx location.
#ifndef VEMTO_NSLOG4LOCATIONINFO_H
#define VEMTO_NSLOG4LOCATIONINFO_H

#include <cstdint>
#include <memory>
#include <string>

#include <log4cxx/spi/location/locationinfo.h>

#include "nsILog4LocationInfo.h"
#include "nsISupportsImpl.h"

class nsLog4LocationInfo final : public nsILog4LocationInfo {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4LOCATIONINFO

  // The component's own form: file "none", function "none", line -1.
  nsLog4LocationInfo();
  // Keeps copies of both texts (null reads as empty) and points the
  // location at them, so the caller's texts may go right after the call.
  nsLog4LocationInfo(const char* file, const char* function, int32_t line);

 private:
  ~nsLog4LocationInfo() = default;

  // log4cxx's location keeps pointers, never copies: these own the texts
  // of a copying record. Init leaves them alone.
  const std::string mFileCopy;
  const std::string mFunctionCopy;
  std::unique_ptr<log4cxx::spi::LocationInfo> mLocation;
};

#endif
