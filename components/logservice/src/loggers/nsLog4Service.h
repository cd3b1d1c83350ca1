// The logging service: prepares log4cxx once for the process, keeps one
// logger object per name, forwards the host's console messages to the
// logger "xpcom.console" and hands out the logging utilities.
#ifndef VEMTO_NSLOG4SERVICE_H
#define VEMTO_NSLOG4SERVICE_H

#include <mutex>
#include <string>
#include <unordered_map>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIConsoleService.h"
#include "nsILog4DOMConfigurator.h"
#include "nsILog4LevelUtil.h"
#include "nsILog4LocationInfo.h"
#include "nsILog4Logger.h"
#include "nsILog4NDCUtil.h"
#include "nsILog4PropertyConfigurator.h"
#include "nsILog4Service.h"
#include "nsIObserver.h"
#include "nsISupportsImpl.h"
#include "nsReadWriteLock.h"
#include "nsStringFwd.h"

class nsLog4ConsoleListener;

class nsLog4Service final : public nsILog4Service, public nsIObserver {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSILOG4SERVICE
  NS_DECL_NSIOBSERVER

  // Runs Init; the service exists and answers requests even when Init
  // failed part-way (InitResult tells how it went).
  nsLog4Service();

  nsresult InitResult() const { return mInitResult; }

  // Finds and applies the configuration file: the preference
  // "vemto.log.conf-file", else the first of the default files that exists.
  nsresult Configure();

  // The program name of this process, from /proc/<pid>/cmdline.
  static nsresult ReadProcessName(std::string& name);
  // The part of a program's first argument after its last "/".
  static std::string ProgramNameOf(const char* firstArgument);

 private:
  ~nsLog4Service();

  nsresult Init();
  // Logs the configuration message on "root" with this service's location.
  void LogConfigurationLoaded(const nsACString& path, int line);
  // Logs on "root" at DEBUG (or ERROR) with Configure as the location.
  void LogOnRoot(bool isError, const nsACString& message, int line);
  nsresult ConfigureFromDefaultFiles();
  // The first of the default configuration files that exists; empty when
  // there is none.
  nsresult FindDefaultConfiguration(nsACString& path);
  // Applies a configuration file, falling back to the console output when
  // it leaves the root logger with nowhere to write.
  void ApplyConfiguration(const nsACString& path);
  static bool RootHasOutput();

  // Creates the utility by contract on first request and keeps it; every
  // caller gets the same object.
  template <class T>
  nsresult CachedUtility(nsCOMPtr<T>& member, const char* contractID, T** result);

  nsresult mInitResult = NS_OK;

  // Guards the five utility members below; two first requests from
  // different threads end with one object.
  std::mutex mUtilityLock;
  nsCOMPtr<nsILog4DOMConfigurator> mDOMConfigurator;
  nsCOMPtr<nsILog4PropertyConfigurator> mPropertyConfigurator;
  nsCOMPtr<nsILog4LocationInfo> mLocationInfo;
  nsCOMPtr<nsILog4NDCUtil> mNDCUtil;
  nsCOMPtr<nsILog4LevelUtil> mLevelUtil;

  nsCOMPtr<nsILog4Logger> mConsoleLogger;
  RefPtr<nsLog4ConsoleListener> mConsoleListener;
  nsCOMPtr<nsIConsoleService> mConsoleService;

  // One logger object per name for the life of the service: looked up
  // shared, added exclusively. Names compare exactly.
  nsReadWriteLock mLoggersLock;
  std::unordered_map<std::u16string, nsCOMPtr<nsILog4Logger>> mLoggers;
};

#endif
